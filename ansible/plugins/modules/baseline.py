#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: quellon developers
# Apache License 2.0 (see LICENSE or https://www.apache.org/licenses/LICENSE-2.0)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: baseline
short_description: Switch the security baseline and wait for the service to finish
description:
  - Reads the baseline in force over the bus and, when it differs, runs C(quellon sem set
    LEVEL), which returns once the hardening service reports that it has finished.
  - Fails when the service refuses the switch, and when the switch has not finished within
    I(timeout) seconds; then the tool and everything it started are ended, so nothing of the
    task is left running. A switch that the service accepted is a change even then
    (C(changed=true), with I(in_progress=true)), as the service goes on with it.
  - While a switch is under way (started by an earlier run, or by anyone), the task starts no
    second one and reports no change, with I(in_progress=true), as the level it switches to is
    known only when it ends.
version_added: 1.0.0
author:
  - quellon developers (@tovrik)
extends_documentation_fragment:
  - tovrik.quellon.quellon
  - tovrik.quellon.quellon.changes
options:
  level:
    description: The baseline to be in force.
    type: str
    required: true
    choices: [base, enhance]
  timeout:
    description:
      - Seconds to wait for the switch to finish, at least 1. When they have passed, the task
        ends the tool (its whole process group) and fails; the service may still be applying
        the baseline, which the result says with I(in_progress), and which the next run sees as
        a switch under way.
    type: int
    default: 1800
seealso:
  - module: tovrik.quellon.facts
"""

EXAMPLES = r"""
- name: Apply the enhanced baseline, waiting at most ten minutes
  tovrik.quellon.baseline:
    level: enhance
    timeout: 600
  become: true
"""

RETURN = r"""
level:
  description: The level after the task (in check mode, as it would be).
  returned: success
  type: str
  sample: enhance
time:
  description: The time of the most recent hardening run after the task, as the service reports it.
  returned: success
  type: str
  sample: "2024-05-20 10:00:00"
before:
  description: The level before the task; null for a level the service gives that is neither.
  returned: success
  type: dict
  sample: {baseline: base}
after:
  description: The level after the task (in check mode, as it would be).
  returned: success
  type: dict
  sample: {baseline: enhance}
in_progress:
  description: Whether a baseline switch is under way after the task (one this task started
    and that outlived I(timeout), or one found under way, in which case nothing was started).
  returned: always
  type: bool
  version_added: 2.1.0
reboot_required:
  description: Always false.
  returned: always
  type: bool
pending_applied:
  description:
    - What the C(quellon) tool's start-up applied of a pending change before the task's own
      command (in check mode, what it would apply) - C(usb_control) C(on) when the tool's
      marker C(/etc/quellon/quellon_mod_status) was there. Such a run counts as a change and
      warns. See the fact C(pending) of M(tovrik.quellon.facts).
  returned: when a run of the tool applied a pending change
  type: dict
  sample: {usb_control: "on"}
  version_added: 2.1.0
commands:
  description: The changing commands run (in check mode, those that would be run).
  returned: always
  type: list
  elements: str
  sample: ["quellon sem set -- enhance"]
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.tovrik.quellon.plugins.module_utils.quellon import (
    BASELINE_DONE,
    COMMON_ARGUMENT_SPEC,
    QuellonError,
    Task,
    run_task,
)
from ansible_collections.tovrik.quellon.plugins.module_utils.quellon_plan import check_timeout


UNDER_WAY = (
    "a baseline switch is under way on the service; nothing was started, and its level is known "
    "when it ends (in_progress)"
)


def apply(task, params):
    wanted, timeout = params["level"], check_timeout(params["timeout"], "timeout")
    before = task.state.baseline()
    levels = ({"baseline": before["level"]}, {"baseline": before["level"]})
    task.track(levels[0], lambda: {"baseline": task.state.baseline()["level"]})
    task.done["in_progress"] = before["busy"]
    if before["busy"]:
        task.module.warn(UNDER_WAY)
        return dict(level=before["level"], time=before["time"], before=levels[0], after=levels[1])
    after = before
    if before["level"] != wanted:
        task.check_tool()
        switch(task, wanted, timeout)
        if not task.module.check_mode:
            after = task.state.baseline()
            if after["level"] != wanted:
                raise QuellonError("the tool reported success, but the service has %s in force" % after["level"])
    level = wanted if task.changed else before["level"]
    return dict(level=level, time=after["time"], before=levels[0], after={"baseline": level})


def switch(task, wanted, timeout):
    """Runs the switch; when the tool fails after the service accepted it (it outlived the
    timeout), the switch under way is a change all the same, and the failure says so."""
    try:
        task.change((["sem", "set"], [wanted]), done=BASELINE_DONE, timeout=timeout)
    except QuellonError as error:
        if not task.ran:
            raise
        now = task.state.baseline()
        if now["busy"] or now["level"] == wanted:
            task.changed = True
            task.done["in_progress"] = now["busy"]
            error.message += "; the service accepted the switch to %s%s" % (
                wanted,
                " and is still applying it (in_progress); a later run starts no second one while it is" if now["busy"] else "",
            )
        raise


def main():
    argument_spec = dict(COMMON_ARGUMENT_SPEC)
    argument_spec.update(
        level=dict(type="str", required=True, choices=["base", "enhance"]),
        timeout=dict(type="int", default=1800),
    )
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    run_task(module, Task(module), lambda task: apply(task, module.params))


if __name__ == "__main__":
    main()
