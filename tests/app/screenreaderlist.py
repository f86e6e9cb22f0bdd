#!/usr/bin/python3
# A screen reader's walk over the remote list, through AT-SPI as Orca makes it: it reads the
# list's children and cells, keeps what it counted, and counts again when the list tells it
# that its children changed. The list is refilled with fewer rows between two walks; the second
# walk must ask for no row that is gone, which Qt reports on the program's standard error.
# Usage: screenreaderlist.py PROGRAM (see screenreaderlist.cpp)
import os
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi, GLib  # noqa: E402

program = sys.argv[1]
errors = tempfile.TemporaryFile(mode='w+')
app = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=errors, text=True,
                       bufsize=1)

Atspi.init()
changed = []
listener = Atspi.EventListener.new(lambda event: changed.append(event.source))
listener.register('object:children-changed')
context = GLib.MainContext.default()


def fill(files):
    app.stdin.write('%d\n' % files)
    assert app.stdout.readline().strip() == 'filled %d' % files


def take_events():
    # What the program sent before its answer arrives before the reply to any later call.
    Atspi.Table.get_n_rows(table)
    while context.pending():
        context.iteration(False)


def find_list(node):
    if node.get_role() in (Atspi.Role.TREE, Atspi.Role.TREE_TABLE, Atspi.Role.TABLE) and node.get_name() == 'ListView1':
        return node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        found = child and find_list(child)
        if found:
            return found
    return None


assert app.stdout.readline().strip() == 'shown'
table = None
# The program shows its window and registers with the bus in its own time.
for _ in range(300):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(i)
        if application and application.get_name() == os.path.basename(program):
            table = find_list(application)
    if table:
        break
    time.sleep(0.1)
if not table:
    sys.exit('screenreaderlist.py: the list did not appear on the accessibility bus')


class Reader:
    def __init__(self):
        self.count()

    def count(self):
        self.children = table.get_child_count()
        self.rows = Atspi.Table.get_n_rows(table)
        self.columns = Atspi.Table.get_n_columns(table)

    def walk(self):
        take_events()
        if any(source == table for source in changed):
            self.count()
        changed.clear()
        for i in range(self.children):
            child = table.get_child_at_index(i)
            if child:
                child.get_name()
        for row in range(self.rows):
            for column in range(self.columns):
                cell = Atspi.Table.get_accessible_at(table, row, column)
                if cell:
                    cell.get_name()
        return self.rows


fill(40)
reader = Reader()
reader.walk()
failed = False
for files in (40, 3, 0, 12, 2):
    fill(files)
    if reader.walk() != files:
        print('after a listing of %d files the reader counted %d rows' % (files, reader.rows))
        failed = True
app.stdin.close()
app.wait()
errors.seek(0)
stale = [line for line in errors if 'invalid index' in line]
if stale:
    print('the reader asked for rows that were gone:')
    print(''.join(stale[:5]), end='')
    failed = True
sys.exit(1 if failed or app.returncode != 0 else 0)
