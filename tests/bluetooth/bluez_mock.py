'''A BlueZ stand-in for Calmport's tests.

One adapter, /org/bluez/hci0, and the paired devices a test adds. It answers like bluetoothd
where Calmport depends on it:

- Connect() sets Connected (announced before the answer); connecting a connected device
  succeeds; while the adapter is off it fails with org.bluez.Error.NotReady; a second
  Connect() while one is pending fails with org.bluez.Error.InProgress.
- Disconnect() of a device that is not connected fails with org.bluez.Error.NotConnected.
- Switching the adapter off drops every connection before Powered changes.
- A nameless device has no Name and the alias "AA-BB-CC-DD-EE-FF".

Test controls are methods of org.bluez.Mock on /: AddDevice, SetDeviceConnected,
RefuseConnect, SetConnectDelay, ReconnectOnPowerOn, SetPowerBehaviour, ConnectCalls,
PowerRequests, ResetState.

Parameters (-p JSON): {"devices": [[address, name, paired, connected], ...]} to start with.
'''

import dbus
from gi.repository import GLib

from dbusmock import OBJECT_MANAGER_IFACE, mockobject

BUS_NAME = 'org.bluez'
MAIN_OBJ = '/'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

CONTROL_IFACE = 'org.bluez.Mock'
ADAPTER_IFACE = 'org.bluez.Adapter1'
DEVICE_IFACE = 'org.bluez.Device1'
ADAPTER_PATH = '/org/bluez/hci0'


def _error(name, text):
    return dbus.exceptions.DBusException(text, name='org.bluez.Error.' + name)


def _adapter():
    return mockobject.objects[ADAPTER_PATH]


def _devices():
    return [obj for path, obj in sorted(mockobject.objects.items())
            if path.startswith(ADAPTER_PATH + '/dev_')]


def _device(address):
    path = ADAPTER_PATH + '/dev_' + str(address).replace(':', '_')
    if path not in mockobject.objects:
        raise dbus.exceptions.DBusException('no device ' + address, name='org.bluez.Error.DoesNotExist')
    return mockobject.objects[path]


def _change(obj, interface, name, value):
    obj.props[interface][name] = value
    obj.EmitSignal(dbus.PROPERTIES_IFACE, 'PropertiesChanged', 'sa{sv}as',
                   [interface, dbus.Dictionary({name: value}, signature='sv'), dbus.Array([], signature='s')])


def _set_connected(device, connected):
    if bool(device.props[DEVICE_IFACE]['Connected']) != connected:
        _change(device, DEVICE_IFACE, 'Connected', dbus.Boolean(connected, variant_level=1))


def _powered():
    return bool(_adapter().props[ADAPTER_IFACE]['Powered'])


def _set_powered(on):
    adapter = _adapter()
    adapter.power_requests.append(on)
    if (not on and adapter.behaviour == 'ignore-off') or (on and adapter.behaviour == 'stay-off'):
        return
    if on == _powered():
        return
    if not on:
        for device in _devices():
            _set_connected(device, False)
    _change(adapter, ADAPTER_IFACE, 'Powered', dbus.Boolean(on, variant_level=1))
    if on:
        for device in _devices():
            if device.reconnect_on_power_on:
                _set_connected(device, True)


def _adapter_set(adapter, interface, name, value):
    if interface == ADAPTER_IFACE and name == 'Powered':
        _set_powered(bool(value))
        return
    if interface not in adapter.props or name not in adapter.props[interface]:
        raise dbus.exceptions.DBusException('no property ' + name, name='org.freedesktop.DBus.Error.InvalidArgs')
    _change(adapter, interface, name, value)


def _connect(device, reply, fail):
    device.connect_calls += 1
    if not _powered():
        fail(_error('NotReady', 'Resource Not Ready'))
    elif device.refuse:
        fail(_error(device.refuse.rsplit('.', 1)[-1], 'Connection refused'))
    elif device.props[DEVICE_IFACE]['Connected']:
        reply()
    elif device.pending:
        fail(_error('InProgress', 'In Progress'))
    else:
        def finish():
            device.pending = False
            if _powered():
                _set_connected(device, True)
                reply()
            else:
                fail(_error('Failed', 'Adapter went off'))
            return False

        if device.connect_delay > 0:
            device.pending = True
            GLib.timeout_add(int(device.connect_delay * 1000), finish)
        else:
            finish()


def _disconnect(device, reply, fail):
    if not device.props[DEVICE_IFACE]['Connected']:
        fail(_error('NotConnected', 'Not Connected'))
        return
    _set_connected(device, False)
    reply()


def _async_method(interface, name, function):
    def method(obj, reply, fail):
        function(obj, reply, fail)

    method.__name__ = name
    return dbus.service.method(interface, in_signature='', out_signature='',
                               async_callbacks=('reply', 'fail'))(method)


def _add_device(root, address, name, paired, connected):
    path = ADAPTER_PATH + '/dev_' + str(address).replace(':', '_')
    properties = {
        'Address': dbus.String(address, variant_level=1),
        'AddressType': dbus.String('public', variant_level=1),
        'Alias': dbus.String(name or str(address).replace(':', '-'), variant_level=1),
        'Adapter': dbus.ObjectPath(ADAPTER_PATH, variant_level=1),
        'Paired': dbus.Boolean(paired, variant_level=1),
        'Bonded': dbus.Boolean(paired, variant_level=1),
        'Trusted': dbus.Boolean(paired, variant_level=1),
        'Blocked': dbus.Boolean(False, variant_level=1),
        'LegacyPairing': dbus.Boolean(False, variant_level=1),
        'Connected': dbus.Boolean(connected and _powered(), variant_level=1),
        'ServicesResolved': dbus.Boolean(False, variant_level=1),
        'UUIDs': dbus.Array(['0000110b-0000-1000-8000-00805f9b34fb'], signature='s', variant_level=1),
    }
    if name:
        properties['Name'] = dbus.String(name, variant_level=1)
    root.AddObject(path, DEVICE_IFACE, properties, [])
    device = mockobject.objects[path]
    for method, function in (('Connect', _connect), ('Disconnect', _disconnect)):
        device.methods[DEVICE_IFACE][method] = ('', '', '', _async_method(DEVICE_IFACE, method, function))
    device.refuse = ''
    device.connect_delay = 0.0
    device.pending = False
    device.reconnect_on_power_on = False
    device.connect_calls = 0
    root.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesAdded', 'oa{sa{sv}}',
                    [dbus.ObjectPath(path), dbus.Dictionary({DEVICE_IFACE: properties}, signature='sa{sv}')])
    return path


def _remove_device(path):
    mockobject.objects['/'].RemoveObject(path)
    mockobject.objects['/'].EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesRemoved', 'oas',
                                       [dbus.ObjectPath(path), dbus.Array([DEVICE_IFACE], signature='s')])


def _remove_device_method(_adapter_obj, path):
    if str(path) not in mockobject.objects:
        raise _error('DoesNotExist', 'Does Not Exist')
    _remove_device(str(path))


def load(mock, parameters):
    mock.AddObject(ADAPTER_PATH, ADAPTER_IFACE, {
        'Address': dbus.String('00:1A:7D:DA:71:13', variant_level=1),
        'AddressType': dbus.String('public', variant_level=1),
        'Name': dbus.String('calmport-test', variant_level=1),
        'Alias': dbus.String('calmport-test', variant_level=1),
        'Class': dbus.UInt32(0x7c010c, variant_level=1),
        'Powered': dbus.Boolean(True, variant_level=1),
        'Discoverable': dbus.Boolean(False, variant_level=1),
        'Pairable': dbus.Boolean(True, variant_level=1),
        'Discovering': dbus.Boolean(False, variant_level=1),
        'UUIDs': dbus.Array([], signature='s', variant_level=1),
    }, [
        ('RemoveDevice', 'o', '', _remove_device_method),
    ])
    adapter = _adapter()
    adapter.AddMethod(dbus.PROPERTIES_IFACE, 'Set', 'ssv', '', _adapter_set)
    adapter.behaviour = 'normal'
    adapter.power_requests = []
    for address, name, paired, connected in parameters.get('devices', []):
        _add_device(mock, address, name, paired, connected)


@dbus.service.method(CONTROL_IFACE, in_signature='ssbb', out_signature='o')
def AddDevice(self, address, name, paired, connected):
    '''Adds a device (name '' for a nameless one) and announces it; returns its path.'''
    return dbus.ObjectPath(_add_device(mockobject.objects['/'], address, name, paired, connected))


@dbus.service.method(CONTROL_IFACE, in_signature='sb', out_signature='')
def SetDeviceConnected(self, address, connected):
    '''The device's own doing: it connects or drops without being asked.'''
    _set_connected(_device(address), bool(connected))


@dbus.service.method(CONTROL_IFACE, in_signature='ss', out_signature='')
def RefuseConnect(self, address, error_name):
    '''Connect() fails with this BlueZ error (e.g. org.bluez.Error.Failed); '' accepts again.'''
    _device(address).refuse = str(error_name)


@dbus.service.method(CONTROL_IFACE, in_signature='sd', out_signature='')
def SetConnectDelay(self, address, seconds):
    '''Connect() answers only after this many seconds, staying responsive meanwhile.'''
    _device(address).connect_delay = float(seconds)


@dbus.service.method(CONTROL_IFACE, in_signature='sb', out_signature='')
def ReconnectOnPowerOn(self, address, reconnects):
    '''The device comes back by itself when the adapter is switched on.'''
    _device(address).reconnect_on_power_on = bool(reconnects)


@dbus.service.method(CONTROL_IFACE, in_signature='s', out_signature='')
def SetPowerBehaviour(self, behaviour):
    '''normal, ignore-off (stays on when asked to go off) or stay-off (will not come on).'''
    if behaviour not in ('normal', 'ignore-off', 'stay-off'):
        raise dbus.exceptions.DBusException('unknown behaviour ' + behaviour, name='org.freedesktop.DBus.Error.InvalidArgs')
    _adapter().behaviour = str(behaviour)


@dbus.service.method(CONTROL_IFACE, in_signature='s', out_signature='i')
def ConnectCalls(self, address):
    '''How many times Connect() was called on the device.'''
    return _device(address).connect_calls


@dbus.service.method(CONTROL_IFACE, in_signature='', out_signature='ab')
def PowerRequests(self):
    '''The Powered values asked for, in order.'''
    return dbus.Array(_adapter().power_requests, signature='b')


@dbus.service.method(CONTROL_IFACE, in_signature='', out_signature='')
def ResetState(self):
    '''Removes every device (announced), switches the adapter on and clears the controls.'''
    for device in _devices():
        _remove_device(device.path)
    adapter = _adapter()
    adapter.behaviour = 'normal'
    _set_powered(True)
    adapter.power_requests = []
