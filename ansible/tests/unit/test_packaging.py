# -*- coding: utf-8 -*-
# The collection as a package: the changelog in the antsibull-changelog format has an entry for
# the version galaxy.yml builds, every module is in the action group, and the metadata points
# at the project. (ansible-test's own changelog check needs antsibull-changelog from PyPI; this
# holds the same structure offline.)
#
#   /usr/bin/python3 ansible/tests/unit/test_packaging.py
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import datetime
import os
import re
import unittest

import yaml

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def load(path):
    with open(os.path.join(ROOT, path)) as handle:
        return yaml.safe_load(handle)


def modules():
    names = os.listdir(os.path.join(ROOT, "plugins", "modules"))
    return sorted(n[:-3] for n in names if n.endswith(".py") and not n.startswith("_"))


SEMVER = re.compile(r"^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)$")


class Changelog(unittest.TestCase):
    def setUp(self):
        self.config = load("changelogs/config.yaml")
        self.changelog = load("changelogs/changelog.yaml")
        self.galaxy = load("galaxy.yml")

    def test_config(self):
        for key in ("changes_file", "changes_format", "notesdir", "sections", "title", "prelude_section_name"):
            self.assertIn(key, self.config)
        self.assertEqual(self.config["changes_file"], "changelog.yaml")
        self.assertEqual(self.config["changes_format"], "combined")
        self.assertTrue(os.path.isdir(os.path.join(ROOT, "changelogs", self.config["notesdir"])))

    def test_releases(self):
        self.assertEqual(set(self.changelog), {"ancestor", "releases"})
        sections = {name for name, dummy in self.config["sections"]} | {self.config["prelude_section_name"]}
        for version, release in self.changelog["releases"].items():
            self.assertRegex(version, SEMVER)
            self.assertLessEqual(set(release), {"changes", "modules", "plugins", "objects", "release_date", "fragments"})
            datetime.date.fromisoformat(release["release_date"])
            changes = release.get("changes", {})
            self.assertLessEqual(set(changes), sections, version)
            for section, entries in changes.items():
                if section == self.config["prelude_section_name"]:
                    self.assertIsInstance(entries, str)
                else:
                    self.assertTrue(entries and all(isinstance(e, str) and e.strip() for e in entries), section)
            for module in release.get("modules", []):
                self.assertEqual(set(module), {"name", "description", "namespace"})
                self.assertIn(module["name"], modules())

    def test_built_version_has_an_entry(self):
        """A released version has its entry; a version after the last release has fragments,
        each with sections of the configuration, which make its entry when it is released."""
        version = self.galaxy["version"]
        notes = os.path.join(ROOT, "changelogs", self.config["notesdir"])
        fragments = sorted(f for f in os.listdir(notes) if f.endswith((".yml", ".yaml")))
        released_fragments = {f for release in self.changelog["releases"].values() for f in release.get("fragments", [])}
        if version in self.changelog["releases"]:
            # A release takes every fragment there is; one left over would go into the next
            # release's notes, or into none.
            self.assertEqual(sorted(set(fragments) - released_fragments), [], "fragments that %s, released, does not hold" % version)
            return
        released = [tuple(map(int, v.split("."))) for v in self.changelog["releases"]]
        self.assertGreater(tuple(map(int, version.split("."))), max(released))
        self.assertTrue(fragments, "%s is not released and has no changelog fragment" % version)
        self.assertEqual(sorted(set(fragments) & released_fragments), [], "fragments of %s that a release already holds" % version)
        sections = {name for name, dummy in self.config["sections"]} | {self.config["prelude_section_name"]}
        for fragment in fragments:
            with open(os.path.join(notes, fragment)) as handle:
                changes = yaml.safe_load(handle)
            self.assertLessEqual(set(changes), sections, fragment)
            for section, entries in changes.items():
                self.assertTrue(entries and all(isinstance(e, str) and e.strip() for e in entries), section)


class Metadata(unittest.TestCase):
    def test_galaxy(self):
        galaxy = load("galaxy.yml")
        self.assertRegex(galaxy["version"], SEMVER)
        for key in ("repository", "documentation", "issues"):
            self.assertRegex(galaxy.get(key) or "", r"^https://git\.tovrik\.org/quellon", key)
        self.assertEqual(galaxy["license"], ["Apache-2.0"])
        with open(os.path.join(ROOT, "LICENSE")) as handle:
            self.assertIn("Apache License", handle.read(400))

    def test_action_group_holds_every_module_of_the_hosts(self):
        # A module that is an action on the controller (plugins/action, the report's files) takes
        # none of the options module_defaults give the modules that run on the hosts.
        runtime = load("meta/runtime.yml")
        controller = set(n[:-3] for n in os.listdir(os.path.join(ROOT, "plugins", "action")) if n.endswith(".py"))
        self.assertEqual(controller, {"report_files"})
        self.assertEqual(sorted(runtime["action_groups"]["all"]), [m for m in modules() if m not in controller])
        self.assertIn("requires_ansible", runtime)

    def test_no_bytecode_in_git(self):
        with open(os.path.join(ROOT, ".gitignore")) as handle:
            ignored = handle.read().split()
        self.assertIn("__pycache__/", ignored)
        self.assertIn("*.pyc", ignored)


if __name__ == "__main__":
    unittest.main()
