#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: switch
short_description: Switch one of the hardening service's master switches on or off
description:
  - Reads the switch with C(quellon) and runs the switching command only when the switch is
    not yet in the wanted state.
  - C(usb_control) is USB storage control (C(quellon usbmanager on|off)); switching it on needs
    the protection module and switches that on too when allowed by I(activate_module). The tool
    then leaves its marker, so that its next run, whatever the command, applies the USB
    permissions once more.
  - C(app_control) is the application-control master switch, which is also the protection
    module's switch (C(quellon appmgr set on|off)); switching it on needs I(activate_module).
  - C(process_alert) is the process-alert master switch (C(quellon processalert on|off)).
  - C(three_admin) is three-administrator mode (C(quellon selinux admins on|off)). The tool
    asks for a yes, which the task gives; switching it on runs the service's setup program for
    the administrator users, and the mode takes effect after the restart the administrator makes.
version_added: 1.0.0
author:
  - quellon developers
extends_documentation_fragment:
  - tovrik.quellon.quellon
  - tovrik.quellon.quellon.activate
attributes:
  check_mode:
    support: full
    description: Reads the switch and reports whether it would change; runs no switching command.
  diff_mode:
    support: full
    description: Shows the switch before and after.
options:
  name:
    description: Which switch.
    type: str
    required: true
    choices: [usb_control, app_control, process_alert, three_admin]
  state:
    description: The wanted state.
    type: str
    required: true
    choices: ["on", "off"]
"""

EXAMPLES = r"""
- name: Switch process alerts on
  tovrik.quellon.switch:
    name: process_alert
    state: "on"
  become: true

- name: Switch USB storage control on, switching the protection module on if needed
  tovrik.quellon.switch:
    name: usb_control
    state: "on"
    activate_module: true
  become: true
"""

RETURN = r"""
name:
  description: The switch.
  returned: always
  type: str
  sample: process_alert
state:
  description: The state of the switch after the task (in check mode, the state it would have).
  returned: success
  type: str
  sample: "on"
before:
  description: The state before the task; null when USB control was neither on nor off.
  returned: success
  type: str
  sample: "off"
commands:
  description: The changing commands run (in check mode, those that would be run).
  returned: always
  type: list
  elements: str
  sample: ["quellon processalert on"]
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.tovrik.quellon.plugins.module_utils.quellon import (
    COMMON_ARGUMENT_SPEC,
    SWITCH_NAMES,
    Quellon,
    QuellonError,
    fail,
)


def word(on):
    return None if on is None else ("on" if on else "off")


def main():
    argument_spec = dict(COMMON_ARGUMENT_SPEC)
    argument_spec.update(
        name=dict(type="str", required=True, choices=list(SWITCH_NAMES)),
        state=dict(type="str", required=True, choices=["on", "off"]),
        activate_module=dict(type="bool", default=False),
    )
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    name, wanted = module.params["name"], module.params["state"]
    tool = Quellon(module)
    try:
        before = word(tool.switch_state(name))
        changed = before != wanted
        if changed:
            tool.set_switch(name, wanted == "on", module.params["activate_module"])
    except QuellonError as error:
        fail(module, error, name=name, commands=tool.commands)
    result = dict(changed=changed, name=name, state=wanted, before=before, commands=tool.commands)
    if module._diff:
        result["diff"] = dict(before={name: before}, after={name: wanted})
    module.exit_json(**result)


if __name__ == "__main__":
    main()
