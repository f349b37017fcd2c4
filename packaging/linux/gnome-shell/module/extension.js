// GNOME Shell 45 and later (ES module). Answers io.trellivo.ActiveWindow.Get on the Shell's own
// bus connection: (process id, app id, title) of the focused window; 0 and empty texts when none
// has the focus. Nothing is kept or sent on its own: it answers only when asked.
import Gio from 'gi://Gio';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

const INTERFACE = `<node>
  <interface name="io.trellivo.ActiveWindow">
    <method name="Get">
      <arg type="t" direction="out" name="pid"/>
      <arg type="s" direction="out" name="app_id"/>
      <arg type="s" direction="out" name="title"/>
    </method>
  </interface>
</node>`;

export default class ActiveWindowExtension extends Extension {
  enable() {
    this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
    this._exported.export(Gio.DBus.session, '/io/trellivo/ActiveWindow');
  }

  disable() {
    this._exported.unexport();
    this._exported = null;
  }

  Get() {
    const window = global.display.focus_window;
    if (!window) return [0, '', ''];
    const pid = window.get_pid();
    // A Flatpak's id, else the Wayland app id (the X11 class for Xwayland windows).
    const appId = window.get_sandboxed_app_id() || window.get_wm_class() || window.get_gtk_application_id() || '';
    return [pid > 0 ? pid : 0, appId, window.get_title() || ''];
  }
}
