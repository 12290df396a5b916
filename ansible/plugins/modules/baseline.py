#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: baseline
short_description: Switch the security baseline and wait for the service to finish
description:
  - Reads the baseline in force with C(quellon sem get) and, when it differs, runs C(quellon
    sem set LEVEL), which returns once the hardening service reports that it has finished.
  - Fails while a hardening run is under way, and when the service refuses the switch.
version_added: 1.0.0
author:
  - quellon developers
extends_documentation_fragment:
  - tovrik.quellon.quellon
attributes:
  check_mode:
    support: full
    description: Reads the baseline and reports whether it would change.
  diff_mode:
    support: full
    description: Shows the level before and after.
options:
  level:
    description: The baseline to be in force.
    type: str
    required: true
    choices: [base, enhance]
"""

EXAMPLES = r"""
- name: Apply the enhanced baseline
  tovrik.quellon.baseline:
    level: enhance
  become: true
"""

RETURN = r"""
before:
  description: The level before the task; null for a level the tool does not name.
  returned: success
  type: str
  sample: base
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
commands:
  description: The changing commands run (in check mode, those that would be run).
  returned: always
  type: list
  elements: str
  sample: ["quellon sem set enhance"]
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.tovrik.quellon.plugins.module_utils.quellon import (
    COMMON_ARGUMENT_SPEC,
    Quellon,
    QuellonError,
    fail,
)


def main():
    argument_spec = dict(COMMON_ARGUMENT_SPEC)
    argument_spec.update(level=dict(type="str", required=True, choices=["base", "enhance"]))
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    wanted = module.params["level"]
    tool = Quellon(module)
    try:
        before = tool.baseline()
        after = before
        changed = before["level"] != wanted
        if changed:
            tool.change(["sem", "set", wanted], done="设置成功！")
            after = before if module.check_mode else tool.baseline()
            if not module.check_mode and after["level"] != wanted:
                raise QuellonError("the service reported success but %s is in force" % after["level"])
    except QuellonError as error:
        fail(module, error, commands=tool.commands)
    result = dict(changed=changed, before=before["level"], level=wanted, time=after["time"], commands=tool.commands)
    if module._diff:
        result["diff"] = dict(before={"baseline": before["level"]}, after={"baseline": wanted})
    module.exit_json(**result)


if __name__ == "__main__":
    main()
