# -*- coding: utf-8 -*-
# Callback plugin of bench/collection.sh: writes the name of the task about to run to the file
# $QUELLON_BENCH_TASK (so that the counting quellon on PATH can tag its runs with it) and
# appends it to $QUELLON_BENCH_TASK.order, so that tasks without a run are listed too.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os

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
        with open(path + ".order", "a") as order:
            order.write(name + "\n")

    v2_playbook_on_handler_task_start = v2_playbook_on_task_start
