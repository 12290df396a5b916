#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: quellon developers
# Apache License 2.0 (see LICENSE or https://www.apache.org/licenses/LICENSE-2.0)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: usb_device
short_description: Put USB storage devices on or off the USB whitelist
description:
  - Reads the device list and the whitelist over the bus and runs C(quellon usbmanager set
    on|off) only for devices whose whitelist state differs.
  - Give one device with I(vendor), I(product) and I(whitelisted), or many with I(devices);
    with I(exclusive=true) the whitelisted devices of I(devices) become the whole whitelist.
  - A device to be whitelisted must be in the service's device list. Taking a device off that
    is not on the whitelist is already done, also when this host has never seen it.
  - The service changes the whitelist only while USB control is on (see
    M(tovrik.quellon.switch)); otherwise the task fails before its first change.
version_added: 1.0.0
author:
  - quellon developers (@tovrik)
extends_documentation_fragment:
  - tovrik.quellon.quellon
  - tovrik.quellon.quellon.changes
options:
  vendor:
    description:
      - idVendor, four hexadecimal digits (either case) as a string, quoted in YAML;
        unquoted, C(0110) is the octal number 72, C(0x1234) the number 4660 and C(1234) a
        number too, and a number is refused, whatever its digits, before any change (the role
        C(tovrik.quellon.harden) follows the same rule).
    type: raw
  product:
    description: idProduct, four hexadecimal digits (either case) as a string, quoted like
      I(vendor).
    type: raw
  whitelisted:
    description: Whether the device given by I(vendor) and I(product) is to be on the whitelist.
    type: bool
    default: true
  devices:
    description:
      - Many devices in one task, instead of I(vendor) and I(product). A device listed twice
        with different states fails the task before any change.
    type: list
    elements: dict
    suboptions:
      vendor:
        description: idVendor, four hexadecimal digits as a string, as for the option I(vendor).
        type: raw
        required: true
      product:
        description: idProduct, four hexadecimal digits as a string.
        type: raw
        required: true
      whitelisted:
        description: Whether the device is to be on the whitelist.
        type: bool
        default: true
  exclusive:
    description:
      - With I(devices), whether every device on the whitelist that I(devices) does not
        whitelist is taken off it.
    type: bool
    default: false
seealso:
  - module: tovrik.quellon.switch
  - module: tovrik.quellon.facts
"""

EXAMPLES = r"""
- name: Allow one USB stick
  tovrik.quellon.usb_device:
    vendor: 5a3c
    product: "0781"
    whitelisted: true
  become: true

- name: Exactly these two devices on the whitelist
  tovrik.quellon.usb_device:
    devices:
      - {vendor: 5a3c, product: "0781"}
      - {vendor: 9a2b, product: "1234"}
    exclusive: true
  become: true
"""

RETURN = r"""
device:
  description: With I(vendor) and I(product), the device as the service listed it before the
    task; null when the service does not list it.
  returned: success
  type: dict
  sample: {"vendor": "5a3c", "product": "0781", "name": "Swift Key 3.0", "whitelisted": false}
whitelisted:
  description: With I(vendor) and I(product), the whitelist state after the task (in check
    mode, as it would be).
  returned: success
  type: bool
added:
  description: The devices put on the whitelist, as C(vendor:product) (in check mode, those
    that would be); on failure, those added before it.
  returned: always
  type: list
  elements: str
  sample: ["9a2b:1234"]
removed:
  description: The devices taken off the whitelist, as C(vendor:product).
  returned: always
  type: list
  elements: str
  sample: []
whitelist:
  description: The whitelist after the task (in check mode, as it would be), as C(vendor:product).
  returned: success
  type: list
  elements: str
before:
  description: The whitelist state of each device the task manages, by C(vendor:product), before.
  returned: success
  type: dict
  sample: {"9a2b:1234": false}
after:
  description: The same after the task (in check mode, as it would be).
  returned: success
  type: dict
  sample: {"9a2b:1234": true}
reboot_required:
  description: Always false; whitelist changes need no restart.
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
  sample: ["quellon usbmanager set on -- 0781 5a3c"]
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.tovrik.quellon.plugins.module_utils.quellon import (
    COMMON_ARGUMENT_SPEC,
    REFUSALS,
    InputError,
    Task,
    check_device_id,
    run_task,
)
from ansible_collections.tovrik.quellon.plugins.module_utils.quellon_plan import plan_whitelist, unlisted_devices, wanted_devices


def wanted_from(params):
    """(vendor:product, whitelisted) per device of the task, each device once."""
    if params["devices"] is not None:
        return wanted_devices(params["devices"])
    device = dict(vendor=params["vendor"], product=params["product"], whitelisted=params["whitelisted"])
    key = "%s:%s" % (check_device_id("vendor", device["vendor"]), check_device_id("product", device["product"]))
    return [(key, device["whitelisted"])]


def read_whitelisted(state, keys):
    whitelist = state.usb_whitelist()
    return dict((key, key in whitelist) for key in keys)


def apply(task, params):
    task.done.update(added=[], removed=[])
    wanted = wanted_from(params)
    listed = dict(("%s:%s" % (d["vendor"], d["product"]), d) for d in task.state.usb_devices())
    whitelist = task.state.usb_whitelist()
    added, removed = plan_whitelist(wanted, whitelist, params["exclusive"])
    managed = [key for key, dummy in wanted] + [key for key in removed if key not in dict(wanted)]
    before = dict((key, key in whitelist) for key in managed)
    after = task.track(before, lambda: read_whitelisted(task.state, managed))
    refusal = unlisted_devices(listed, added + removed)
    if refusal:
        raise InputError(refusal)
    if (added or removed) and not task.state.switch("usb_control"):
        raise InputError(REFUSALS["总开关未开启，无法操作"])
    if added or removed:
        task.check_tool()
    for key, verb, record in [(k, "off", "removed") for k in removed] + [(k, "on", "added") for k in added]:
        vendor, product = key.split(":")
        task.change((["usbmanager", "set", verb], [product, vendor]))
        task.done[record].append(key)
        after[key] = verb == "on"
    whitelist = [k for k in whitelist if k not in removed] + added
    if task.ran:
        whitelist = task.state.usb_whitelist()
    after = task.settle(before, after)
    result = dict(before=before, after=after, whitelist=whitelist)
    if params["devices"] is None:
        key = wanted[0][0]
        result.update(device=listed.get(key), whitelisted=after[key])
    return result


def main():
    argument_spec = dict(COMMON_ARGUMENT_SPEC)
    argument_spec.update(
        vendor=dict(type="raw"),
        product=dict(type="raw"),
        whitelisted=dict(type="bool", default=True),
        devices=dict(
            type="list",
            elements="dict",
            options=dict(
                vendor=dict(type="raw", required=True),
                product=dict(type="raw", required=True),
                whitelisted=dict(type="bool", default=True),
            ),
        ),
        exclusive=dict(type="bool", default=False),
    )
    module = AnsibleModule(
        argument_spec=argument_spec,
        supports_check_mode=True,
        mutually_exclusive=[("devices", "vendor"), ("devices", "product")],
        required_one_of=[("devices", "vendor")],
        required_together=[("vendor", "product")],
    )
    run_task(module, Task(module), lambda task: apply(task, module.params))


if __name__ == "__main__":
    main()
