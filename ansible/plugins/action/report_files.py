# -*- coding: utf-8 -*-
# Copyright: quellon developers
# Apache License 2.0 (see LICENSE or https://www.apache.org/licenses/LICENSE-2.0)
"""The fleet report's files, written on the controller by the role tovrik.quellon.report; the
options are documented, and their argument_spec kept, in plugins/modules/report_files.py."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import datetime
import json
import os
import re

from ansible.errors import AnsibleError
from ansible.module_utils.common.text.converters import to_text
from ansible.plugins.action import ActionBase
from ansible_collections.tovrik.quellon.plugins.modules.report_files import ARGUMENT_SPEC
from ansible_collections.tovrik.quellon.plugins.plugin_utils import quellon_report as report


def collection_version():
    """The version of this collection: MANIFEST.json of an installed one, galaxy.yml of a
    source tree."""
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    try:
        with open(os.path.join(root, "MANIFEST.json")) as handle:
            return json.load(handle)["collection_info"]["version"]
    except (IOError, OSError, ValueError, KeyError):
        pass
    try:
        with open(os.path.join(root, "galaxy.yml")) as handle:
            found = re.search(r"^version:\s*['\"]?([^'\"\s]+)", handle.read(), re.M)
            return found.group(1) if found else None
    except (IOError, OSError):
        return None


def now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def plain(value):
    """A registered result as plain JSON data (Ansible's own string and mapping types)."""
    return json.loads(json.dumps(value, default=to_text))


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(ARGUMENT_SPEC)

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        args = self.validate_argument_spec(argument_spec=ARGUMENT_SPEC)[1]
        fail_on = args["fail_on"]
        dest = os.path.abspath(args["dest"])
        warnings = []
        try:
            with open(args["page"], encoding="utf-8") as handle:
                page = handle.read()
            if args.get("source"):
                document = report.load_document(args["source"])
            else:
                document = self._gather(args, task_vars, dest, warnings)
            report.write_files(dest, report.render_all(document, page))
        except report.ReportError as error:
            return dict(result, failed=True, msg="%s; nothing was written to %s" % (error, dest))
        except (IOError, OSError) as error:
            return dict(result, failed=True, msg="the report cannot be written to %s: %s" % (dest, error))
        result.update(
            changed=True,
            dest=dest,
            files=[os.path.join(dest, name) for name in report.FILES],
            summary=document["summary"],
            previous=document.get("previous"),
        )
        if warnings:
            result["warnings"] = warnings
        failure = report.verdict(document, fail_on)
        if failure:
            result.update(failed=True, msg="%s; the report is in %s (fail_on=%s)" % (failure, dest, fail_on))
        return result

    def _previous(self, args, dest, warnings):
        """The previous report: by default the one in dest (a bad one there is only warned
        about, as this run replaces it); false for none; or the path given, which must be good."""
        chosen = args.get("previous", "")
        if chosen is None or chosen == "" or chosen is True:
            try:
                return report.read_previous(dest), os.path.join(dest, "report.json")
            except report.ReportError as error:
                warnings.append("no change since the last report: %s" % error)
                return None, None
        if chosen is False or to_text(chosen).lower() in ("false", "no", "off", "none"):
            return None, None
        path = os.path.abspath(os.path.expanduser(to_text(chosen)))
        return report.load_document(path), path

    def _gather(self, args, task_vars, dest, warnings):
        hostvars = task_vars["hostvars"]
        hosts = {}
        for name in args.get("hosts") or []:
            name = to_text(name)
            variables = hostvars[name]
            try:
                hosts[name] = report.host_result(
                    plain(variables.get("group_names", [])),
                    plain(variables.get("quellon_state", {})),
                    plain(variables.get("quellon_report_facts", {})),
                    plain(variables.get("quellon_report_drift", {})),
                    to_text(variables.get("quellon_report_read_at") or now()),
                )
            except AnsibleError as error:  # a variable of the host that cannot be templated
                hosts[name] = {"status": "read_error", "groups": [], "read_at": now(), "parts": [], "reason": to_text(error)}
        previous, previous_path = self._previous(args, dest, warnings)
        inventory = task_vars.get("ansible_inventory_sources") or []
        return report.build_document(hosts, now(), inventory, collection_version(), previous, previous_path)
