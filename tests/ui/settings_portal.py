'''Settings portal mock: the appearance color-scheme only

Read and ReadOne answer org.freedesktop.appearance color-scheme as the desktop portal does
(Read wraps the value in one more variant), or the portal's NotFound error while no scheme is
set. Mock.SetColorScheme(u) sets it (0 no preference, 1 dark, 2 light) and emits
SettingChanged. With the parameter {"version": 1} the portal has no ReadOne, like portals
before version 2. With {"change_while_reading": true} the first ReadOne answers the scheme of
the moment it came, after a change to dark has been signalled.
'''

import dbus

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.Settings'
SYSTEM_BUS = False

MOCK_IFACE = 'org.freedesktop.DBus.Mock'
GROUP = 'org.freedesktop.appearance'
KEY = 'color-scheme'


def load(mock, parameters):
    version = parameters.get('version', 2)
    mock.AddProperty(MAIN_IFACE, 'version', dbus.UInt32(version))
    mock.color_scheme = None
    mock.change_while_reading = parameters.get('change_while_reading', False)
    read = ('if args[0] != "%s" or args[1] != "%s" or scheme is None:\n'
            '    raise dbus.exceptions.DBusException("not set", name="org.freedesktop.portal.Error.NotFound")\n'
            'ret = dbus.UInt32(scheme, variant_level=%%d)') % (GROUP, KEY)
    now = 'scheme = self.color_scheme\n'
    changing = now + ('if self.change_while_reading:\n'
                      '    self.change_while_reading = False\n'
                      '    self.color_scheme = 1\n'
                      '    self.EmitSignal("%s", "SettingChanged", "ssv", ["%s", "%s", dbus.UInt32(1, variant_level=1)])\n'
                      ) % (MAIN_IFACE, GROUP, KEY)
    mock.AddMethod(MAIN_IFACE, 'Read', 'ss', 'v', now + read % 2)
    if version >= 2:
        mock.AddMethod(MAIN_IFACE, 'ReadOne', 'ss', 'v', changing + read % 1)


@dbus.service.method(MOCK_IFACE, in_signature='u', out_signature='')
def SetColorScheme(mock, scheme):
    mock.color_scheme = int(scheme)
    mock.EmitSignal(MAIN_IFACE, 'SettingChanged', 'ssv', [GROUP, KEY, dbus.UInt32(scheme, variant_level=1)])
