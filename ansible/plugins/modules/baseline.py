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
  - Fails while a hardening run is under way, when the service refuses the switch, and when
    the switch has not finished within I(timeout) seconds; then the tool and everything it
    started are ended, so nothing of the task is left running.
version_added: 1.0.0
author:
  - quellon developers
extends_documentation_fragment:
  - tovrik.quellon.quellon
attributes:
  check_mode:
    support: full
    description: Reads the baseline over the bus and reports whether it would change.
  diff_mode:
    support: full
    description: Shows the level before and after.
options:
  level:
    description: The baseline to be in force.
    type: str
    required: true
    choices: [base, enhance]
  timeout:
    description:
      - Seconds to wait for the switch to finish. When they have passed, the task ends the
        tool (its whole process group) and fails; the service may still be applying the
        baseline, which the next run sees as a hardening run under way.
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
reboot_required:
  description: Always false.
  returned: always
  type: bool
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
    REFUSALS,
    InputError,
    QuellonError,
    Task,
    run_task,
)


def apply(task, params):
    wanted, timeout = params["level"], params["timeout"]
    if timeout <= 0:
        raise InputError("timeout must be a number of seconds above 0, not %d" % timeout)
    before = task.state.baseline()
    task.partial = ({"baseline": before["level"]}, {"baseline": before["level"]})
    after = before
    if before["level"] != wanted:
        if before["busy"]:
            raise InputError(REFUSALS["正在加固中，请稍后..."] + "; try again when it has finished")
        task.check_tool()
        task.change((["sem", "set"], [wanted]), done=BASELINE_DONE, timeout=timeout)
        if not task.module.check_mode:
            after = task.state.baseline()
            if after["level"] != wanted:
                raise QuellonError("the tool reported success, but the service has %s in force" % after["level"])
    level = wanted if task.changed else before["level"]
    return dict(level=level, time=after["time"], before={"baseline": before["level"]}, after={"baseline": level})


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
