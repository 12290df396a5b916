#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: quellon developers
# Apache License 2.0 (see LICENSE or https://www.apache.org/licenses/LICENSE-2.0)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: members
short_description: Make names present in or absent from one of the hardening service's sets
description:
  - Reads the set over the bus, then adds only the names that are missing or removes only the
    names that are there, one C(quellon) command per name.
  - With I(exclusive=true) the set becomes exactly I(names); names in the set that I(names)
    does not give are removed first.
  - C(protected_files), C(protected_packages) and C(unkillable) are enforced by the protection
    module, and the service changes C(app_network) only while the application-control master
    switch (the module's switch) is on. A task that must change one of these sets while the
    module is off fails before its first change, unless I(activate_module) lets it switch the
    module on.
  - The names go to the tool exactly as given (after C(--), so a name may begin with C(-));
    the service decides what it accepts (for example absolute paths, existing files, programs
    that are ELF files, known modules), and a refusal fails the task with an English I(msg)
    and the service's text in I(service_text). Applications the service does not know are
    refused before the first change.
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
      Reads the set over the bus and reports what would be added or removed, and whether the
      protection module would be switched on; runs no C(quellon) command. Fails where the real
      run would fail before its first change.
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
      - An empty or null name fails the task before any change; a name given twice counts once.
    type: list
    elements: str
    required: true
  state:
    description: Whether the names are to be in the set or not.
    type: str
    choices: [present, absent]
    default: present
  exclusive:
    description:
      - Whether the set is to hold exactly I(names) (only with I(state=present)); an empty
        I(names) then empties the set.
    type: bool
    default: false
seealso:
  - module: tovrik.quellon.facts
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

- name: Exactly these applications under network control
  tovrik.quellon.members:
    set: app_network
    names: [firefox, thunderbird]
    exclusive: true
  become: true
"""

RETURN = r"""
set:
  description: The set.
  returned: always
  type: str
  sample: protected_files
added:
  description: The names added (in check mode, those that would be); on failure, those added
    before it.
  returned: always
  type: list
  elements: str
  sample: [/etc/hosts]
removed:
  description: The names removed (in check mode, those that would be); on failure, those
    removed before it.
  returned: always
  type: list
  elements: str
  sample: []
module_switched_on:
  description: Whether the protection module was switched on (in check mode, would be).
  returned: always
  type: bool
members:
  description: The set after the task (in check mode, as it would be).
  returned: success
  type: list
  elements: str
before:
  description: The set before the task.
  returned: success
  type: dict
  sample: {protected_files: [/etc/passwd]}
after:
  description: The set after the task (in check mode, as it would be).
  returned: success
  type: dict
  sample: {protected_files: [/etc/passwd, /etc/hosts]}
reboot_required:
  description: Whether the machine must restart for the change to take effect (the protection
    module switched on while the service says a restart is needed).
  returned: always
  type: bool
commands:
  description: The changing commands run (in check mode, those that would be run).
  returned: always
  type: list
  elements: str
  sample: ["quellon fileProtect add -- /etc/hosts"]
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.tovrik.quellon.plugins.module_utils.quellon import (
    COMMON_ARGUMENT_SPEC,
    MEMBER_SETS,
    InputError,
    Task,
    check_names,
    refuse_null_names,
    run_task,
)

NEEDS_MODULE = ("protected_files", "protected_packages", "unkillable", "app_network")
COMMANDS = {
    "protected_files": ["fileProtect"],
    "protected_packages": ["packageProtect"],
    "unkillable": ["unkill"],
    "measured_files": ["ima"],
    "kmod_blacklist": ["kmod", "blacklist"],
    "app_network": ["appnm"],
}


def plan(current, names, present, exclusive):
    """The names to add and to remove, in the order given."""
    if not present:
        return [], [n for n in names if n in current]
    added = [n for n in names if n not in current]
    removed = [n for n in current if n not in names] if exclusive else []
    return added, removed


def refuse_unknown_applications(task, names):
    known = task.state.applications()
    unknown = [n for n in names if n not in known]
    if unknown:
        raise InputError("the hardening service knows no application named %s" % ", ".join(unknown))


def apply(task, params):
    set_name, present, exclusive = params["set"], params["state"] == "present", params["exclusive"]
    task.done.update(added=[], removed=[], module_switched_on=False)
    task.identity["set"] = set_name
    if exclusive and not present:
        raise InputError("exclusive: true needs state: present (the set becomes exactly the names)")
    refuse_null_names(task.module, "names")
    names = check_names(params["names"], "names")
    current = task.state.members(set_name)
    added, removed = plan(current, names, present, exclusive)
    after = list(current)
    task.partial = ({set_name: current}, {set_name: after})
    if added or removed:
        if set_name == "app_network" and added:
            refuse_unknown_applications(task, added)
        if set_name in NEEDS_MODULE and not task.module_on():
            task.check_tool()
            task.switch_module_on(params["activate_module"])
        task.check_tool()
        for name in removed:
            task.change((COMMANDS[set_name] + ["del"], [name]), silent=set_name == "app_network")
            task.done["removed"].append(name)
            after.remove(name)
        for name in added:
            task.change((COMMANDS[set_name] + ["add"], [name]), silent=set_name == "app_network")
            task.done["added"].append(name)
            after.append(name)
    return dict(set=set_name, members=after, before={set_name: current}, after={set_name: after})


def main():
    argument_spec = dict(COMMON_ARGUMENT_SPEC)
    argument_spec.update(
        set=dict(type="str", required=True, choices=list(MEMBER_SETS)),
        names=dict(type="list", elements="str", required=True),
        state=dict(type="str", default="present", choices=["present", "absent"]),
        exclusive=dict(type="bool", default=False),
        activate_module=dict(type="bool", default=False),
    )
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    run_task(module, Task(module), lambda task: apply(task, module.params))


if __name__ == "__main__":
    main()
