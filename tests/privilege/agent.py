#!/usr/bin/python3
"""A polkit authentication agent for one process, in place of the desktop's
password dialog: it answers every request for the process (granting as
root, or cancelling like a user who closes the dialog) and logs each
request on a line of its own.

    agent.py PID grant|cancel LOG

Runs as root on the test's system bus; writes LOG.ready once registered.
"""
import sys

from gi.repository import Gio, GLib

PID, MODE, LOG = int(sys.argv[1]), sys.argv[2], sys.argv[3]
AUTHORITY = ("org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
             "org.freedesktop.PolicyKit1.Authority")
INTERFACE = """<node><interface name="org.freedesktop.PolicyKit1.AuthenticationAgent">
  <method name="BeginAuthentication">
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="a{ss}" direction="in"/><arg type="s" direction="in"/><arg type="a(sa{sv})" direction="in"/>
  </method>
  <method name="CancelAuthentication"><arg type="s" direction="in"/></method>
</interface></node>"""

bus = Gio.bus_get_sync(Gio.BusType.SYSTEM, None)


def start_time(pid):
    with open("/proc/%d/stat" % pid) as f:
        stat = f.read()
    return int(stat[stat.rindex(")") + 2:].split()[19])


def authority(method, args):
    bus.call_sync(*AUTHORITY, method, args, None, Gio.DBusCallFlags.NONE, -1, None)


def on_call(connection, sender, path, interface, method, parameters, invocation):
    if method != "BeginAuthentication":
        invocation.return_value(None)
        return
    action, message = parameters.get_child_value(0).get_string(), parameters.get_child_value(1).get_string()
    with open(LOG, "a") as log:
        log.write("request %s: %s\n" % (action, message))
    if MODE == "cancel":
        invocation.return_dbus_error("org.freedesktop.PolicyKit1.Error.Cancelled", "the user cancelled")
        return
    cookie = parameters.get_child_value(4)
    identity = parameters.get_child_value(5).get_child_value(0)
    authority("AuthenticationAgentResponse2", GLib.Variant.new_tuple(GLib.Variant("u", 0), cookie, identity))
    invocation.return_value(None)


node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
bus.register_object("/example/tamsel/TestAgent", node.interfaces[0], on_call)
subject = ("unix-process", {"pid": GLib.Variant("u", PID), "start-time": GLib.Variant("t", start_time(PID))})
authority("RegisterAuthenticationAgent",
          GLib.Variant("((sa{sv})ss)", (subject, "C", "/example/tamsel/TestAgent")))
open(LOG + ".ready", "w").close()
GLib.MainLoop().run()
