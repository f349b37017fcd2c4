#!/usr/bin/python3
"""A notification service for tests: owns org.freedesktop.Notifications on the session bus and
prints one JSON line per call. A notification with actions is answered at once, as if the user
had pressed its first button: ActionInvoked, then NotificationClosed."""
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""
PATH = "/org/freedesktop/Notifications"
NAME = "org.freedesktop.Notifications"
capabilities = sys.argv[1].split(",") if len(sys.argv) > 1 else ["actions", "body"]
next_id = 0


def emit(connection, signal, args):
    connection.emit_signal(None, PATH, NAME, signal, args)
    return False


def on_call(connection, sender, path, interface, method, params, invocation):
    global next_id
    line = {"method": method}
    if method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (capabilities,)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("stub", "trellivo-tests", "1", "1.2")))
    elif method == "CloseNotification":
        invocation.return_value(None)
    elif method == "Notify":
        app_name, _, app_icon, summary, body, actions, _, timeout = params.unpack()
        next_id += 1
        line.update(app_name=app_name, app_icon=app_icon, summary=summary, body=body, actions=actions)
        invocation.return_value(GLib.Variant("(u)", (next_id,)))
        if actions:
            GLib.idle_add(emit, connection, "ActionInvoked", GLib.Variant("(us)", (next_id, actions[0])))
            GLib.idle_add(emit, connection, "NotificationClosed", GLib.Variant("(uu)", (next_id, 2)))
    print(json.dumps(line), flush=True)


def main():
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    connection.register_object(PATH, info, on_call, None, None)
    Gio.bus_own_name_on_connection(connection, NAME, Gio.BusNameOwnerFlags.NONE, None, None)
    GLib.MainLoop().run()


main()
