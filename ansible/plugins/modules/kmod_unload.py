#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: quellon developers
# Apache License 2.0 (see LICENSE or https://www.apache.org/licenses/LICENSE-2.0)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: kmod_unload
short_description: Protect one kernel module from unloading, or lift the protection
description:
  - Reads the unload-protection list over the bus and runs C(quellon kmod unrm set MODULE
    on|off) only when the module's protection differs.
  - A module that the list does not name counts as unprotected. A module the list shows with
    an unknown state is set in either direction.
  - The service refuses modules the machine does not have; the task then fails with an
    English I(msg) and the service's text in I(service_text). The service's list does not
    tell which modules exist, so check mode cannot foresee that refusal.
version_added: 1.0.0
author:
  - quellon developers
extends_documentation_fragment:
  - tovrik.quellon.quellon
attributes:
  check_mode:
    support: full
    description: Reads the list over the bus and reports whether the module would change.
  diff_mode:
    support: full
    description: Shows the module's protection before and after.
options:
  name:
    description: The kernel module's name, as the service knows it.
    type: str
    required: true
    aliases: [module]
  protected:
    description: Whether the module is to be protected from unloading.
    type: bool
    default: true
seealso:
  - module: tovrik.quellon.members
"""

EXAMPLES = r"""
- name: Keep ext4 loaded
  tovrik.quellon.kmod_unload:
    name: ext4
    protected: true
  become: true
"""

RETURN = r"""
name:
  description: The kernel module.
  returned: always
  type: str
  sample: ext4
before:
  description: The module's protection before the task, by name; null when the list named the
    module with an unknown state or did not name it (see I(listed)).
  returned: success
  type: dict
  sample: {ext4: false}
after:
  description: The protection after the task (in check mode, as it would be).
  returned: success
  type: dict
  sample: {ext4: true}
listed:
  description: Whether the list named the module before the task.
  returned: success
  type: bool
reboot_required:
  description: Always false; unload protection needs no restart.
  returned: always
  type: bool
commands:
  description: The changing commands run (in check mode, those that would be run).
  returned: always
  type: list
  elements: str
  sample: ["quellon kmod unrm set -- ext4 on"]
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.tovrik.quellon.plugins.module_utils.quellon import (
    COMMON_ARGUMENT_SPEC,
    Task,
    check_names,
    run_task,
)


def apply(task, params):
    name = check_names([params["name"]], "name")[0]
    task.identity["name"] = name
    wanted = params["protected"]
    listed = task.state.unload_protection()
    before = listed.get(name)
    task.partial = ({name: before}, {name: before})
    unprotected = before is False or name not in listed
    if (before is not True) if wanted else not unprotected:
        task.check_tool()
        task.change((["kmod", "unrm", "set"], [name, "on" if wanted else "off"]))
    after = wanted if task.changed else before
    return dict(before={name: before}, after={name: after}, listed=name in listed)


def main():
    argument_spec = dict(COMMON_ARGUMENT_SPEC)
    argument_spec.update(
        name=dict(type="str", required=True, aliases=["module"]),
        protected=dict(type="bool", default=True),
    )
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    run_task(module, Task(module), lambda task: apply(task, module.params))


if __name__ == "__main__":
    main()
