'''What every simulated BlueZ object shares: UUIDs, interface names, errors, properties.'''

import sys
import time

import dbus
import dbus.service
from gi.repository import GLib


def uuid16(short):
    return f'0000{short}-0000-1000-8000-00805f9b34fb'


HSP_HS, HSP_AG = uuid16('1108'), uuid16('1112')
A2DP_SOURCE, A2DP_SINK = uuid16('110a'), uuid16('110b')
AVRCP_TARGET, AVRCP_REMOTE = uuid16('110c'), uuid16('110e')
HFP_HF, HFP_AG = uuid16('111e'), uuid16('111f')
PNP_INFO = uuid16('1200')

OBJECT_MANAGER = 'org.freedesktop.DBus.ObjectManager'
ADAPTER = 'org.bluez.Adapter1'
DEVICE = 'org.bluez.Device1'
BATTERY = 'org.bluez.Battery1'
MEDIA = 'org.bluez.Media1'
ENDPOINT = 'org.bluez.MediaEndpoint1'
TRANSPORT = 'org.bluez.MediaTransport1'
PROFILE = 'org.bluez.Profile1'
PROFILE_MANAGER = 'org.bluez.ProfileManager1'
CONTROL = 'org.bluez.Mock'

_started = time.monotonic()


def log(*parts):
    print(f'[{time.monotonic() - _started:8.3f}]', *parts, file=sys.stdout, flush=True)


def bluez_error(name, text):
    return dbus.exceptions.DBusException(text, name='org.bluez.Error.' + name)


def invalid_args(text):
    return dbus.exceptions.DBusException(text, name='org.freedesktop.DBus.Error.InvalidArgs')


class PropertyObject(dbus.service.Object):
    '''An exported object whose interfaces' properties live in `self.props`. Writable ones
    are listed in `writable`; `on_set` may take over a write (e.g. the adapter's power).'''

    writable = ()

    def __init__(self, bus, path, props):
        self.path = path
        self.props = props  # {interface: {name: typed value}}
        super().__init__(bus, path)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        try:
            return self.props[interface][name]
        except KeyError:
            raise invalid_args(f'no property {interface}.{name}') from None

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        return dbus.Dictionary(self.props.get(interface, {}), signature='sv')

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='ssv', out_signature='')
    def Set(self, interface, name, value):
        if (interface, name) not in self.writable:
            raise invalid_args(f'{interface}.{name} is not writable')
        if not self.on_set(interface, name, value):
            self.change(interface, **{name: type(self.props[interface][name])(value)})

    def on_set(self, _interface, _name, _value):
        return False

    @dbus.service.signal(dbus.PROPERTIES_IFACE, signature='sa{sv}as')
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    def change(self, interface, **values):
        '''Stores the values and announces those that differ.'''
        props = self.props[interface]
        changed = {k: v for k, v in values.items() if k not in props or props[k] != v}
        if not changed:
            return
        props.update(changed)
        self.PropertiesChanged(interface, dbus.Dictionary(changed, signature='sv'), dbus.Array([], signature='s'))


class WatchedSocket:
    '''Our end of a socket handed to a sound server. `on_ready(sock, condition)` runs whenever
    it is readable or hung up and returns whether to go on; when it does not, the socket closes.'''

    def __init__(self, sock, on_ready):
        sock.setblocking(False)
        self.sock = sock
        self.on_ready = on_ready
        self.watch = GLib.io_add_watch(sock.fileno(), GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, self._ready)

    def _ready(self, _fd, condition):
        if self.sock and self.on_ready(self.sock, condition):
            return True
        self.watch = None  # GLib drops it as we return False
        self.close()
        return False

    def close(self):
        if self.watch:
            GLib.source_remove(self.watch)
            self.watch = None
        if self.sock:
            self.sock.close()
            self.sock = None
