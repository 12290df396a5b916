#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: quellon developers
# Apache License 2.0 (see LICENSE or https://www.apache.org/licenses/LICENSE-2.0)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: kmod_unload
short_description: Protect kernel modules from unloading, or lift the protection
description:
  - Reads the unload-protection list over the bus and runs C(quellon kmod unrm set MODULE
    on|off) only when the module's protection differs.
  - A module that the list does not name counts as unprotected. A module the list shows with
    an unknown state is set in either direction.
  - The service refuses modules the machine does not have; the task then fails with an
    English I(msg) and the service's text in I(service_text). The service's list does not
    tell which modules exist, so check mode cannot foresee that refusal.
  - With I(modules), one task sets several modules, in the order given, after checking every
    name and value and reading the list once.
version_added: 1.0.0
author:
  - quellon developers (@tovrik)
extends_documentation_fragment:
  - tovrik.quellon.quellon
  - tovrik.quellon.quellon.changes
options:
  name:
    description:
      - The kernel module's name, as the service knows it.
      - Mutually exclusive with I(modules); one of the two is required.
    type: str
    aliases: [module]
  protected:
    description: Whether the module I(name) is to be protected from unloading.
    type: bool
    default: true
  modules:
    description:
      - Several kernel modules in one task, as a dictionary of module name to whether it is to
        be protected (any of Ansible's booleans); see the examples.
      - An empty name or a value that is no boolean fails the task before any change.
      - Mutually exclusive with I(name) and I(protected).
    type: dict
    version_added: 2.0.0
seealso:
  - module: tovrik.quellon.members
"""

EXAMPLES = r"""
- name: Keep ext4 loaded
  tovrik.quellon.kmod_unload:
    name: ext4
    protected: true
  become: true

- name: Keep ext4 and xfs loaded, let vfat be unloaded
  tovrik.quellon.kmod_unload:
    modules:
      ext4: true
      xfs: true
      vfat: false
  become: true
"""

RETURN = r"""
name:
  description: The kernel module.
  returned: when I(name) is given
  type: str
  sample: ext4
before:
  description: The modules' protection before the task, by name; null when the list named the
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
  returned: success, when I(name) is given
  type: bool
changed_modules:
  description: With I(modules), the modules whose protection was set, with the new value (in
    check mode, those that would be); on failure, those set before it.
  returned: when I(modules) is given
  type: dict
  sample: {ext4: true}
reboot_required:
  description: Always false; unload protection needs no restart.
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
  sample: ["quellon kmod unrm set -- ext4 on"]
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.tovrik.quellon.plugins.module_utils.quellon import (
    COMMON_ARGUMENT_SPEC,
    Task,
    check_names,
    run_task,
)
from ansible_collections.tovrik.quellon.plugins.module_utils.quellon_plan import check_unload, unload_needs_change


def set_protection(task, name, wanted):
    task.change((["kmod", "unrm", "set"], [name, "on" if wanted else "off"]))


def read_protection(state, names):
    listed = state.unload_protection()
    return dict((name, listed.get(name)) for name in names)


def apply(task, params):
    if params.get("modules") is not None:
        return apply_batch(task, params)
    name = check_names([params["name"]], "name")[0]
    task.identity["name"] = name
    wanted = params["protected"]
    listed = task.state.unload_protection()
    before = listed.get(name)
    task.track({name: before}, lambda: read_protection(task.state, [name]))
    if unload_needs_change(listed, name, wanted):
        task.check_tool()
        set_protection(task, name, wanted)
    after = task.settle({name: before}, {name: wanted if task.changed else before})
    return dict(before={name: before}, after=after, listed=name in listed)


def apply_batch(task, params):
    task.done["changed_modules"] = {}
    wanted = check_unload(params["modules"])
    listed = task.state.unload_protection()
    before = dict((name, listed.get(name)) for name, dummy in wanted)
    after = task.track(before, lambda: read_protection(task.state, before))
    changes = [(name, on) for name, on in wanted if unload_needs_change(listed, name, on)]
    if changes:
        task.check_tool()
    for name, on in changes:
        set_protection(task, name, on)
        after[name] = on
        task.done["changed_modules"][name] = on
    return dict(before=before, after=task.settle(before, after))


def main():
    argument_spec = dict(COMMON_ARGUMENT_SPEC)
    argument_spec.update(
        name=dict(type="str", aliases=["module"]),
        protected=dict(type="bool", default=True),
        modules=dict(type="dict"),
    )
    module = AnsibleModule(
        argument_spec=argument_spec,
        mutually_exclusive=[("modules", "name"), ("modules", "protected")],
        required_one_of=[("name", "modules")],
        supports_check_mode=True,
    )
    run_task(module, Task(module), lambda task: apply(task, module.params))


if __name__ == "__main__":
    main()
