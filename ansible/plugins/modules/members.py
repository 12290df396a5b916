#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: members
short_description: Make names present in or absent from one of the hardening service's sets
description:
  - Reads the set with C(quellon), then adds only the names that are missing or removes only
    the names that are there, one C(quellon) command per name.
  - C(protected_files), C(protected_packages) and C(unkillable) are read and changed only
    while the protection module is on; so is C(app_network), which the service refuses to
    change while the application-control master switch (the module's switch) is off. When the
    module is off the task fails, unless I(activate_module) lets it switch the module on.
  - The names go to the tool exactly as given; the service decides what it accepts (for
    example absolute paths, existing files, programs that are ELF files, known applications
    and modules) and a refusal fails the task with the tool's message.
version_added: 1.0.0
author:
  - quellon developers
extends_documentation_fragment:
  - tovrik.quellon.quellon
  - tovrik.quellon.quellon.activate
attributes:
  check_mode:
    support: full
    description: >-
      Reads the set and reports what would be added or removed; runs no changing command.
      While the protection module is off a set behind it cannot be read, so check mode then
      reports that the module would be switched on and every name of a C(present) task added.
  diff_mode:
    support: full
    description: Shows the set before and after.
options:
  set:
    description: Which set.
    type: str
    required: true
    choices: [protected_files, protected_packages, unkillable, measured_files, kmod_blacklist, app_network]
  names:
    description:
      - File paths, package names, program paths, module names or application names.
      - For C(app_network), present means under network control.
    type: list
    elements: str
    required: true
  state:
    description: Whether the names are to be in the set or not.
    type: str
    choices: [present, absent]
    default: present
"""

EXAMPLES = r"""
- name: Protect two files, switching the protection module on if it is off
  tovrik.quellon.members:
    set: protected_files
    names: [/etc/hosts, /etc/resolv.conf]
    activate_module: true
  become: true

- name: Take a module off the blacklist
  tovrik.quellon.members:
    set: kmod_blacklist
    names: [sctp]
    state: absent
  become: true
"""

RETURN = r"""
set:
  description: The set.
  returned: always
  type: str
  sample: protected_files
added:
  description: The names added (in check mode, those that would be).
  returned: success
  type: list
  elements: str
  sample: [/etc/hosts]
removed:
  description: The names removed (in check mode, those that would be).
  returned: success
  type: list
  elements: str
  sample: []
module_switched_on:
  description: Whether the protection module was switched on (in check mode, would be).
  returned: success
  type: bool
members:
  description: The set after the task (in check mode, as it would be); null when it could not
    be read because the protection module is off.
  returned: success
  type: list
  elements: str
commands:
  description: The changing commands run (in check mode, those that would be run).
  returned: always
  type: list
  elements: str
  sample: ["quellon fileProtect add /etc/hosts"]
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.tovrik.quellon.plugins.module_utils.quellon import (
    COMMON_ARGUMENT_SPEC,
    MEMBER_SETS,
    Quellon,
    QuellonError,
    fail,
)

NEEDS_MODULE = ("protected_files", "protected_packages", "unkillable", "app_network")


def unique(names):
    seen = []
    for name in names:
        if name not in seen:
            seen.append(name)
    return seen


def apply(tool, set_name, names, present, activate):
    switched_on = False
    if set_name in NEEDS_MODULE:
        switched_on = tool.ensure_module_on(activate)
    if switched_on and tool.module.check_mode:
        before = None
        current = []  # unreadable until the module is on
    else:
        before = tool.members(set_name)
        current = before
    if present:
        added, removed = [n for n in names if n not in current], []
    else:
        added, removed = [], [n for n in names if n in current]
    for name in added:
        tool.add_member(set_name, name)
    for name in removed:
        tool.remove_member(set_name, name)
    after = None if before is None else [n for n in before if n not in removed] + added
    return dict(
        changed=switched_on or bool(added or removed),
        added=added,
        removed=removed,
        module_switched_on=switched_on,
        before=before,
        members=after,
    )


def main():
    argument_spec = dict(COMMON_ARGUMENT_SPEC)
    argument_spec.update(
        set=dict(type="str", required=True, choices=list(MEMBER_SETS)),
        names=dict(type="list", elements="str", required=True),
        state=dict(type="str", default="present", choices=["present", "absent"]),
        activate_module=dict(type="bool", default=False),
    )
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    set_name = module.params["set"]
    tool = Quellon(module)
    try:
        result = apply(
            tool,
            set_name,
            unique(module.params["names"]),
            module.params["state"] == "present",
            module.params["activate_module"],
        )
    except QuellonError as error:
        fail(module, error, set=set_name, commands=tool.commands)
    before = result.pop("before")
    if module._diff:
        diff = dict(before={set_name: before}, after={set_name: result["members"]})
        if result["module_switched_on"]:
            diff["before"]["app_control"], diff["after"]["app_control"] = "off", "on"
        result["diff"] = diff
    module.exit_json(set=set_name, commands=tool.commands, **result)


if __name__ == "__main__":
    main()
