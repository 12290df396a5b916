# -*- coding: utf-8 -*-
# Callback plugin of bench/collection.sh: writes the name of the task about to run to the file
# $QUELLON_BENCH_TASK (so that the counting quellon on PATH can tag its runs with it) and
# appends it with the time it starts to $QUELLON_BENCH_TASK.order, so that tasks without a run
# are listed too and each task's time is known; the end of the play is the line "\t" + time.
# Each run of one of the collection's modules (every loop item that ran counts once) appends the
# task's name as a line to $QUELLON_BENCH_TASK.modules.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os
import time

from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "aggregate"
    CALLBACK_NAME = "collection_tasks"
    CALLBACK_NEEDS_ENABLED = True

    def v2_playbook_on_task_start(self, task, is_conditional):
        path = os.environ["QUELLON_BENCH_TASK"]
        name = task.get_name().strip()
        with open(path, "w") as current:
            current.write(name)
        self._mark(name)

    v2_playbook_on_handler_task_start = v2_playbook_on_task_start

    def v2_runner_on_ok(self, result):
        self._count_modules(result)

    v2_runner_on_failed = v2_runner_on_ok

    def _count_modules(self, result):
        if not result._task.action.startswith("tovrik.quellon."):
            return
        items = result._result.get("results")
        ran = 1 if items is None else len([item for item in items if not item.get("skipped")])
        with open(os.environ["QUELLON_BENCH_TASK"] + ".modules", "a") as modules:
            modules.write((result._task.get_name().strip() + "\n") * ran)

    def v2_playbook_on_stats(self, stats):
        self._mark("")

    def _mark(self, name):
        with open(os.environ["QUELLON_BENCH_TASK"] + ".order", "a") as order:
            order.write("%s\t%d\n" % (name, time.time() * 1000))
