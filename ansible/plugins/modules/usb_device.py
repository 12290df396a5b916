#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: usb_device
short_description: Put one USB storage device on or off the USB whitelist
description:
  - Finds the device by its vendor and product numbers in the device list of C(quellon
    usbmanager list) and runs C(quellon usbmanager set on|off) only when its whitelist state
    differs.
  - The device must be in the service's device list, and the service changes the whitelist
    only while USB control is on (see M(tovrik.quellon.switch)); otherwise the task fails with
    the tool's message.
version_added: 1.0.0
author:
  - quellon developers
extends_documentation_fragment:
  - tovrik.quellon.quellon
attributes:
  check_mode:
    support: full
    description: Reads the device list and reports whether the device would change.
  diff_mode:
    support: full
    description: Shows the device's whitelist state before and after.
options:
  vendor:
    description: idVendor, four hexadecimal digits (either case).
    type: str
    required: true
  product:
    description: idProduct, four hexadecimal digits (either case).
    type: str
    required: true
  whitelisted:
    description: Whether the device is to be on the whitelist.
    type: bool
    default: true
"""

EXAMPLES = r"""
- name: Allow one USB stick
  tovrik.quellon.usb_device:
    vendor: 5a3c
    product: "0781"
    whitelisted: true
  become: true
"""

RETURN = r"""
device:
  description: The device as listed before the task.
  returned: success
  type: dict
  sample: {"vendor": "5a3c", "product": "0781", "name": "Swift Key 3.0", "whitelisted": false}
whitelisted:
  description: The whitelist state after the task (in check mode, as it would be).
  returned: success
  type: bool
commands:
  description: The changing commands run (in check mode, those that would be run).
  returned: always
  type: list
  elements: str
  sample: ["quellon usbmanager set on 0781 5a3c"]
"""

import re

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.tovrik.quellon.plugins.module_utils.quellon import (
    COMMON_ARGUMENT_SPEC,
    Quellon,
    QuellonError,
    fail,
)

FOUR_HEX_DIGITS = re.compile(r"^[0-9a-fA-F]{4}$")


def main():
    argument_spec = dict(COMMON_ARGUMENT_SPEC)
    argument_spec.update(
        vendor=dict(type="str", required=True),
        product=dict(type="str", required=True),
        whitelisted=dict(type="bool", default=True),
    )
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    vendor, product = module.params["vendor"].lower(), module.params["product"].lower()
    for option, value in (("vendor", vendor), ("product", product)):
        if not FOUR_HEX_DIGITS.match(value):
            module.fail_json(msg="%s must be four hexadecimal digits, got %r" % (option, value))
    wanted = module.params["whitelisted"]
    tool = Quellon(module)
    try:
        matches = [d for d in tool.usb_devices() if d["vendor"] == vendor and d["product"] == product]
        if not matches:
            raise QuellonError("USB device %s:%s is not in the device list of the hardening service" % (vendor, product))
        device = matches[0]
        changed = device["whitelisted"] != wanted
        if changed:
            tool.change(["usbmanager", "set", "on" if wanted else "off", product, vendor])
    except QuellonError as error:
        fail(module, error, commands=tool.commands)
    result = dict(changed=changed, device=device, whitelisted=wanted, commands=tool.commands)
    if module._diff:
        key = "%s:%s" % (vendor, product)
        result["diff"] = dict(before={key: {"whitelisted": device["whitelisted"]}}, after={key: {"whitelisted": wanted}})
    module.exit_json(**result)


if __name__ == "__main__":
    main()
