#!/usr/bin/env python3
"""The log-tag checker on a small tree of its own: what it calls wrong, what
it lets stand, and what --fix writes."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECKER = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "..", "..", "..", "tools", "check-log-tags.py")

SOURCE = r'''
#include "Logger.h"

namespace {

const char* const kTag = "Widget::Start";

void WarnAbout(const QString& what)
{
    Logger::LogWarning("Widget::Start", what);
}

} // namespace

class IGadget
{
};

class Gadget : public IGadget
{
public:
    void Inline() { Logger::LogTrace("Gadget::Inline", QString()); }
};

Widget::Widget(QObject* parent) : QObject(parent), iReady(a == 1), iList{1, 2}
{
    Logger::LogInformation("Widget::Widget", QStringLiteral("made"));
    connect(this, &Widget::done, this, [this] {
        Logger::LogInformation("Widget::onDone", QStringLiteral("in a lambda"));
    });
}

void Widget::Start()
{
    Logger::LogInformation(kTag, QStringLiteral("a"));
    const char* tag = "Widget::Begin";
    Logger::LogError(3, tag, QStringLiteral("b"));
    Logger::LogWarning("Widget", QStringLiteral("the class alone"));
}

void Widget::Stop() const
{
    Logger::LogInformation(kTag, QStringLiteral("c"));
    Logger::LogUnknownException(4, "Widget::Start");
}

void Gadget::Acquire()
{
    Logger::LogWarning("Gadget::Acquire", QString());
    Logger::LogWarning("IGadget::Acquire", QString());
    Logger::LogWarning("Gadget::Release", QString());
}
'''

FIXED = SOURCE.replace('"Widget::onDone"', '"Widget::Widget"') \
    .replace('const char* const kTag = "Widget::Start"', 'const char* const kTag = "Widget"') \
    .replace('"Widget::Begin"', '"Widget::Start"') \
    .replace('LogUnknownException(4, "Widget::Start")', 'LogUnknownException(4, "Widget::Stop")') \
    .replace('"Gadget::Release"', '"Gadget::Acquire"')


class CheckLogTagsTest(unittest.TestCase):
    def run_checker(self, root, *options):
        return subprocess.run([sys.executable, CHECKER, *options, root], capture_output=True, text=True)

    def tree(self, text):
        root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, root)
        os.makedirs(os.path.join(root, "lib"))
        os.makedirs(os.path.join(root, "tests"))
        os.makedirs(os.path.join(root, "build", "lib"))
        for folder in ("lib", "tests", os.path.join("build", "lib")):
            with open(os.path.join(root, folder, "Widget.cpp"), "w") as f:
                f.write(text)
        return root

    def test_lists_each_tag_that_names_another_function(self):
        result = self.run_checker(self.tree(SOURCE))
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        lines = [line for line in result.stdout.splitlines() if line.startswith("lib")]
        self.assertEqual(len(lines), 5, result.stdout)
        for wrong in ("Widget::onDone", "Widget::Begin", "Gadget::Release"):
            self.assertTrue(any('"%s"' % wrong in line for line in lines), wrong)
        # Tests and build folders are not ours to judge.
        self.assertNotIn("tests", result.stdout)
        self.assertNotIn("build", result.stdout)

    def test_fix_rewrites_in_place_and_then_all_is_right(self):
        root = self.tree(SOURCE)
        self.assertEqual(self.run_checker(root, "--fix").returncode, 0)
        with open(os.path.join(root, "lib", "Widget.cpp")) as f:
            self.assertEqual(f.read(), FIXED)
        self.assertEqual(self.run_checker(root).returncode, 0)

    def test_a_right_tree_passes(self):
        result = self.run_checker(self.tree(FIXED), "--verbose")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn("0 wrong", result.stdout)


if __name__ == "__main__":
    unittest.main()
