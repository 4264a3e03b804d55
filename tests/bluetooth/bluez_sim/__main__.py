'''A simulated BlueZ for Calmport's tests, on the bus in DBUS_SYSTEM_BUS_ADDRESS.

One adapter, /org/bluez/hci0 (or those --adapters lists), and the paired devices a test adds. Towards Calmport it answers
like bluetoothd where Calmport depends on it:

- Connect() sets Connected (announced before the answer); connecting a connected device
  succeeds; while the adapter is off it fails with org.bluez.Error.NotReady; a second
  Connect() while one is pending fails with org.bluez.Error.InProgress.
- Disconnect() of a device that is not connected fails with org.bluez.Error.NotConnected.
- Switching an adapter off drops its devices' connections before Powered changes.
- A nameless device has no Name and the alias "AA-BB-CC-DD-EE-FF".

Towards a sound server (PipeWire's or PulseAudio's Bluetooth support) it is the stack that
carries the headsets' audio: Media1 endpoints and applications, ProfileManager1 profiles, the
headset's SBC endpoint, a MediaTransport1 per A2DP stream (SetConfiguration on connect,
ClearConfiguration on disconnect) and Profile1.NewConnection for HFP, where it plays the
headset's side of the AT exchange (CVSD, or mSBC once offered). An LE Audio headset publishes
its PACs and BlueZ, as the initiator, configures a unicast stream on each (le_audio.py). A
connected device brings up its audio as soon as the sound server has registered what it needs.

Test controls: org.bluez.Mock on / (see Root). Usage:
  python3 tests/bluetooth/bluez_sim [--adapters JSON] [--devices JSON] [--answer-delay SECONDS]
--adapters: JSON [[name, powered(, options)], ...], default [["hci0", true]]; only the first carries
audio (Media1), and devices are on it unless their options name another in "adapter". Options:
"leAudio" (default true; false: BlueZ with LE Audio switched off, as without its experimental
features, where an LE Audio headset lists its services but BlueZ finds no PACs on it).
--answer-delay: GetManagedObjects is answered that late (a daemon slow to answer at start-up).
JSON: [[address, name, paired, connected(, options)], ...]; options may hold "roles", a list of
"a2dp", "hfp" and "le" (default the first two: a headset; "le": LE Audio, a sink and a source
PAC with LC3), "leRates" (the kHz the LE sink PAC takes, default 16, 24, 32 and 48), "inRange"
(default true; false: a device that is switched off or away, so connecting it fails, whoever
asks) and "battery" (a percentage that BlueZ exposes as org.bluez.Battery1; none when absent).
'''

import argparse
import json

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

from audio import AudioLink, SoundServers
from le_audio import ASCS, DEFAULT_RATES, PAC_SINK, PAC_SOURCE, PACS, LeAudioLink
from objects import (A2DP_SINK, A2DP_SOURCE, ADAPTER, AVRCP_REMOTE, AVRCP_TARGET, BATTERY,
                     CONTROL, DEVICE, HFP_AG, HFP_HF, HSP_AG, HSP_HS, MEDIA, OBJECT_MANAGER, PNP_INFO,
                     PROFILE_MANAGER, PropertyObject, bluez_error, invalid_args, log)

ROLE_UUIDS = {'a2dp': [A2DP_SINK, AVRCP_TARGET, AVRCP_REMOTE], 'hfp': [HSP_HS, HFP_HF], 'le': [PACS, ASCS]}
PROFILE_ROLES = {A2DP_SINK: 'a2dp', HFP_HF: 'hfp', HFP_AG: 'hfp', HSP_HS: 'hfp', HSP_AG: 'hfp'}


class Device(PropertyObject):
    writable = ((DEVICE, 'Alias'), (DEVICE, 'Trusted'), (DEVICE, 'Blocked'))

    def __init__(self, sim, adapter, address, name, paired, roles, in_range, le_rates=None):
        self.sim = sim
        self.adapter = adapter
        self.address = address
        path = adapter.path + '/dev_' + address.replace(':', '_')
        uuids = [uuid for role in roles for uuid in ROLE_UUIDS[role]] + [PNP_INFO]
        # Its PACs are BlueZ's to find: only where BlueZ has LE Audio on.
        le_on = 'le' in roles and adapter.le_audio
        if le_on:
            uuids += [PAC_SINK, PAC_SOURCE]
        props = {
            'Address': dbus.String(address),
            'AddressType': dbus.String('public'),
            'Alias': dbus.String(name or address.replace(':', '-')),
            'Adapter': dbus.ObjectPath(adapter.path),
            'Class': dbus.UInt32(0x240404 if 'hfp' in roles else 0x240414),
            'Icon': dbus.String('audio-headset' if 'hfp' in roles else 'audio-card'),
            'Paired': dbus.Boolean(paired),
            'Bonded': dbus.Boolean(paired),
            'Trusted': dbus.Boolean(paired),
            'Blocked': dbus.Boolean(False),
            'LegacyPairing': dbus.Boolean(False),
            'Connected': dbus.Boolean(False),
            'ServicesResolved': dbus.Boolean(False),
            'UUIDs': dbus.Array(uuids, signature='s'),
            'Modalias': dbus.String('bluetooth:v004Cp4E4Fd0100'),
            'WakeAllowed': dbus.Boolean(False),
        }
        if name:
            props['Name'] = dbus.String(name)
        super().__init__(sim.bus, path, {DEVICE: props})
        le = LeAudioLink(sim, sim.servers, path, address, self.audio_changed, le_rates or DEFAULT_RATES) if le_on else None
        self.audio = AudioLink(sim, sim.servers, path, address, roles, self.audio_changed, le)
        self.refuse = ''
        self.connect_delay = 0.0
        self.pending = False
        self.reconnect_on_power_on = False
        self.connect_calls = 0
        self.in_range = in_range
        self.profile_in_progress = None  # seconds until the streams a pending request brings

    def connected(self):
        return bool(self.props[DEVICE]['Connected'])

    def audio_changed(self):
        self.sim.audio_changed(self)

    def set_connected(self, on):
        '''The link comes up with every audio role it can, or goes with all of them.'''
        if on:
            self.link_up()
            self.audio.connect()
        else:
            self.audio.link_down()
            self.change(DEVICE, Connected=dbus.Boolean(False), ServicesResolved=dbus.Boolean(False))
        self.sim.audio_changed(self)

    def link_up(self):
        self.change(DEVICE, Connected=dbus.Boolean(True), ServicesResolved=dbus.Boolean(True))
        self.audio.link_up()

    def set_battery(self, level):
        '''Battery1 appears with the first level, changes with the next and goes with a negative one.'''
        if level < 0:
            if self.props.pop(BATTERY, None) is not None:
                self.sim.root.InterfacesRemoved(self.path, dbus.Array([BATTERY], signature='s'))
        elif BATTERY in self.props:
            self.change(BATTERY, Percentage=dbus.Byte(level))
        else:
            self.props[BATTERY] = {'Percentage': dbus.Byte(level), 'Source': dbus.String('org.bluez.Hfp')}
            self.sim.root.InterfacesAdded(self.path, dbus.Dictionary({BATTERY: self.props[BATTERY]}, signature='sa{sv}'))

    def connect_without_audio(self):
        '''Connected with no stream for the sound server: the link without its audio roles.'''
        if self.connected():
            self.audio.disconnect()
        else:
            self.link_up()
        self.sim.audio_changed(self)

    @dbus.service.method(DEVICE, in_signature='', out_signature='', async_callbacks=('reply', 'fail'))
    def Connect(self, reply, fail):
        log(f'{self.address}: Connect')
        self.connect_calls += 1
        if not self.adapter.powered():
            fail(bluez_error('NotReady', 'Resource Not Ready'))
        elif self.refuse:
            fail(bluez_error(self.refuse.rsplit('.', 1)[-1], 'Connection refused'))
        elif self.pending:
            fail(bluez_error('InProgress', 'In Progress'))
        elif not self.in_range:
            fail(bluez_error('Failed', 'br-connection-page-timeout'))
        elif self.connected():
            self.audio.connect()  # brings back what dropped
            reply()
        elif self.connect_delay > 0:
            self.pending = True
            GLib.timeout_add(int(self.connect_delay * 1000), self._finish_connect, reply, fail)
        else:
            self._finish_connect(reply, fail)

    def _finish_connect(self, reply, fail):
        self.pending = False
        if self.adapter.powered():
            self.set_connected(True)
            reply()
        else:
            fail(bluez_error('Failed', 'Adapter went off'))
        return False

    @dbus.service.method(DEVICE, in_signature='', out_signature='')
    def Disconnect(self):
        log(f'{self.address}: Disconnect')
        if not self.connected():
            raise bluez_error('NotConnected', 'Not Connected')
        self.set_connected(False)

    @dbus.service.method(DEVICE, in_signature='s', out_signature='', async_callbacks=('reply', 'fail'))
    def ConnectProfile(self, uuid, reply, fail):
        log(f'{self.address}: ConnectProfile {uuid}')
        role = PROFILE_ROLES.get(str(uuid).lower())
        if role not in self.audio.roles:
            fail(bluez_error('NotSupported', 'Operation is not supported'))
            return
        if not self.adapter.powered():
            fail(bluez_error('NotReady', 'Resource Not Ready'))
            return
        if (self.audio.transport if role == 'a2dp' else self.audio.handsfree):
            fail(bluez_error('AlreadyConnected', 'Already Connected'))
            return
        if role == 'a2dp' and self.profile_in_progress is not None:
            # Another request (the sound server's own) is under way and ends by itself.
            delay, self.profile_in_progress = self.profile_in_progress, None
            fail(bluez_error('InProgress', 'In Progress'))

            def brought():
                self.audio.connect()
                self.sim.audio_changed(self)
                return False
            GLib.timeout_add(int(delay * 1000), brought)
            return
        if not self.in_range:
            fail(bluez_error('Failed', 'br-connection-page-timeout'))
            return
        self.link_up()

        def done(error):
            if not error:
                reply()
                return
            if not self.audio.up():  # nothing else holds the link
                self.set_connected(False)
            fail(error)
        (self.audio.connect_a2dp if role == 'a2dp' else self.audio.connect_hfp)(done)

    @dbus.service.method(DEVICE, in_signature='s', out_signature='')
    def DisconnectProfile(self, uuid):
        log(f'{self.address}: DisconnectProfile {uuid}')
        role = PROFILE_ROLES.get(str(uuid).lower())
        if role not in self.audio.roles:
            raise bluez_error('NotSupported', 'Operation is not supported')
        if not (self.audio.drop_a2dp() if role == 'a2dp' else self.audio.drop_hfp()):
            raise bluez_error('NotConnected', 'Not Connected')

    @dbus.service.method(DEVICE, in_signature='', out_signature='')
    def Pair(self):
        raise bluez_error('AlreadyExists', 'Already Exists')


class Adapter(PropertyObject):
    writable = ((ADAPTER, 'Powered'), (ADAPTER, 'Alias'), (ADAPTER, 'Discoverable'), (ADAPTER, 'Pairable'))

    def __init__(self, sim, name='hci0', powered=True, index=0, le_audio=True):
        self.sim = sim
        self.le_audio = le_audio
        props = {
            ADAPTER: {
                'Address': dbus.String(f'00:1A:7D:DA:71:{0x13 + index:02X}'),
                'AddressType': dbus.String('public'),
                'Name': dbus.String('calmport-test'),
                'Alias': dbus.String('calmport-test'),
                'Class': dbus.UInt32(0x7c010c),
                'Powered': dbus.Boolean(powered),
                'Discoverable': dbus.Boolean(False),
                'Pairable': dbus.Boolean(True),
                'Discovering': dbus.Boolean(False),
                # the sound servers look for the audio source, HFP and HSP gateway roles here
                'UUIDs': dbus.Array([A2DP_SOURCE, A2DP_SINK, AVRCP_TARGET, AVRCP_REMOTE, HSP_AG, HFP_AG, PNP_INFO]
                                    + ([PACS] if le_audio else []), signature='s'),
                'Modalias': dbus.String('usb:v1D6Bp0246d0542'),
            },
        }
        if index == 0:  # the sound servers' audio goes through the first adapter
            le = [PAC_SINK, PAC_SOURCE] if le_audio else []
            props[MEDIA] = {'SupportedUUIDs': dbus.Array([A2DP_SOURCE, A2DP_SINK] + le, signature='s')}
        super().__init__(sim.bus, '/org/bluez/' + name, props)
        self.behaviour = 'normal'
        self.power_requests = []

    def powered(self):
        return bool(self.props[ADAPTER]['Powered'])

    def set_powered(self, on):
        self.power_requests.append(on)
        if (not on and self.behaviour == 'ignore-off') or (on and self.behaviour == 'stay-off'):
            return
        if on == self.powered():
            return
        devices = [device for device in self.sim.devices.values() if device.adapter is self]
        if not on:
            for device in devices:
                if device.connected():
                    device.set_connected(False)
        self.change(ADAPTER, Powered=dbus.Boolean(on))
        if on:
            for device in devices:
                if device.reconnect_on_power_on and device.in_range:
                    device.set_connected(True)

    def on_set(self, interface, name, value):
        if name != 'Powered':
            return False
        self.set_powered(bool(value))
        return True

    @dbus.service.method(ADAPTER, in_signature='o', out_signature='')
    def RemoveDevice(self, path):
        if str(path) not in self.sim.devices:
            raise bluez_error('DoesNotExist', 'Does Not Exist')
        self.sim.remove_device(str(path))

    @dbus.service.method(ADAPTER, in_signature='', out_signature='')
    def StartDiscovery(self):
        pass

    @dbus.service.method(ADAPTER, in_signature='', out_signature='')
    def StopDiscovery(self):
        pass

    @dbus.service.method(MEDIA, in_signature='oa{sv}', out_signature='', sender_keyword='sender')
    def RegisterEndpoint(self, path, props, sender=None):
        self.sim.servers.add_endpoint(str(sender), str(path), props['UUID'], props.get('Codec', 0))

    @dbus.service.method(MEDIA, in_signature='o', out_signature='', sender_keyword='sender')
    def UnregisterEndpoint(self, path, sender=None):
        self.sim.servers.remove_endpoint(str(sender), str(path))

    @dbus.service.method(MEDIA, in_signature='oa{sv}', out_signature='', sender_keyword='sender')
    def RegisterApplication(self, path, _options, sender=None):
        self.sim.servers.add_application(str(sender), str(path))

    @dbus.service.method(MEDIA, in_signature='o', out_signature='', sender_keyword='sender')
    def UnregisterApplication(self, _path, sender=None):
        self.sim.servers.remove_owner(str(sender))

    @dbus.service.method(MEDIA, in_signature='oa{sv}', out_signature='')
    def RegisterPlayer(self, _path, _props):
        pass

    @dbus.service.method(MEDIA, in_signature='o', out_signature='')
    def UnregisterPlayer(self, _path):
        pass


class BluezManager(PropertyObject):
    '''/org/bluez: where the sound server registers its HFP and HSP roles.'''

    def __init__(self, sim):
        self.sim = sim
        super().__init__(sim.bus, '/org/bluez', {PROFILE_MANAGER: {}})

    @dbus.service.method(PROFILE_MANAGER, in_signature='osa{sv}', out_signature='', sender_keyword='sender')
    def RegisterProfile(self, path, uuid, _options, sender=None):
        self.sim.servers.add_profile(str(sender), str(path), uuid)

    @dbus.service.method(PROFILE_MANAGER, in_signature='o', out_signature='', sender_keyword='sender')
    def UnregisterProfile(self, path, sender=None):
        self.sim.servers.remove_profile(str(sender), str(path))


class Root(dbus.service.Object):
    '''/: the object manager, and the test controls (org.bluez.Mock).'''

    def __init__(self, sim):
        self.sim = sim
        super().__init__(sim.bus, '/')

    @dbus.service.method(OBJECT_MANAGER, in_signature='', out_signature='a{oa{sa{sv}}}', async_callbacks=('reply', 'fail'))
    def GetManagedObjects(self, reply, fail):
        def listing():
            return {path: {name: dict(props) for name, props in obj.props.items()} for path, obj in self.sim.objects.items()}
        # A stale listing is read when asked and sent late: what Qt can hand over after newer signals.
        taken = listing() if self.sim.listing_stale else None
        def answer():
            reply(taken if taken is not None else listing())
            return False
        if self.sim.answer_delay > 0:
            GLib.timeout_add(int(self.sim.answer_delay * 1000), answer)
        else:
            answer()

    @dbus.service.method(CONTROL, in_signature='d', out_signature='')
    def SetListingDelay(self, seconds):
        '''GetManagedObjects answers after this many seconds (as a daemon on a busy machine).'''
        self.sim.answer_delay = float(seconds)
        self.sim.listing_stale = False

    @dbus.service.method(CONTROL, in_signature='d', out_signature='')
    def SetStaleListingDelay(self, seconds):
        '''GetManagedObjects lists the objects when asked and answers this many seconds later.'''
        self.sim.answer_delay = float(seconds)
        self.sim.listing_stale = True

    @dbus.service.signal(OBJECT_MANAGER, signature='oa{sa{sv}}')
    def InterfacesAdded(self, path, interfaces):
        pass

    @dbus.service.signal(OBJECT_MANAGER, signature='oas')
    def InterfacesRemoved(self, path, interfaces):
        pass

    # ---------------------------------------------------------------- devices and power
    @dbus.service.method(CONTROL, in_signature='ssbb', out_signature='o')
    def AddDevice(self, address, name, paired, connected):
        '''Adds a headset (name '' for a nameless one) and announces it; returns its path.'''
        return dbus.ObjectPath(self.sim.add_device(str(address), str(name), bool(paired), bool(connected)).path)

    @dbus.service.method(CONTROL, in_signature='sb', out_signature='')
    def SetDeviceConnected(self, address, connected):
        '''The device's own doing: it connects (with its audio) or drops without being asked.'''
        self.sim.device(address).set_connected(bool(connected))

    @dbus.service.method(CONTROL, in_signature='si', out_signature='')
    def SetBattery(self, address, level):
        '''The device's battery in percent (org.bluez.Battery1.Percentage); negative: none.'''
        self.sim.device(address).set_battery(int(level))

    @dbus.service.method(CONTROL, in_signature='s', out_signature='')
    def ConnectWithoutAudio(self, address):
        '''The device is (or stays) connected but brings no stream up, as after a resume or a
        restart of the sound server's Bluetooth support; ConnectProfile or Connect brings it.'''
        self.sim.device(address).connect_without_audio()

    @dbus.service.method(CONTROL, in_signature='sd', out_signature='')
    def AnswerProfileInProgress(self, address, seconds):
        '''The next A2DP ConnectProfile fails with org.bluez.Error.InProgress, as while another
        request is under way, and the device's streams come up this many seconds later.'''
        self.sim.device(address).profile_in_progress = float(seconds)

    @dbus.service.method(CONTROL, in_signature='ss', out_signature='')
    def RefuseConnect(self, address, error_name):
        '''Connect() fails with this BlueZ error (e.g. org.bluez.Error.Failed); '' accepts again.'''
        self.sim.device(address).refuse = str(error_name)

    @dbus.service.method(CONTROL, in_signature='sd', out_signature='')
    def SetConnectDelay(self, address, seconds):
        '''Connect() answers only after this many seconds, staying responsive meanwhile.'''
        self.sim.device(address).connect_delay = float(seconds)

    @dbus.service.method(CONTROL, in_signature='sb', out_signature='')
    def SetInRange(self, address, in_range):
        '''Out of range (or switched off), a device drops and cannot be connected.'''
        device = self.sim.device(address)
        device.in_range = bool(in_range)
        if not in_range and device.connected():
            device.set_connected(False)

    @dbus.service.method(CONTROL, in_signature='sb', out_signature='')
    def ReconnectOnPowerOn(self, address, reconnects):
        '''The device comes back by itself when the adapter is switched on.'''
        self.sim.device(address).reconnect_on_power_on = bool(reconnects)

    @dbus.service.method(CONTROL, in_signature='s', out_signature='')
    def SetPowerBehaviour(self, behaviour):
        '''normal, ignore-off (stays on when asked to go off) or stay-off (will not come on).'''
        if behaviour not in ('normal', 'ignore-off', 'stay-off'):
            raise invalid_args('unknown behaviour ' + behaviour)
        self.sim.adapter.behaviour = str(behaviour)

    @dbus.service.method(CONTROL, in_signature='s', out_signature='i')
    def ConnectCalls(self, address):
        '''How many times Connect() was called on the device.'''
        return self.sim.device(address).connect_calls

    @dbus.service.method(CONTROL, in_signature='', out_signature='ab')
    def PowerRequests(self):
        '''The Powered values asked for, in order.'''
        return dbus.Array(self.sim.adapter.power_requests, signature='b')

    @dbus.service.method(CONTROL, in_signature='s', out_signature='ab')
    def PowerRequestsOf(self, adapter):
        '''The Powered values asked of the adapter named ("hci1"), in order.'''
        return dbus.Array(self.sim.adapters[str(adapter)].power_requests, signature='b')

    @dbus.service.method(CONTROL, in_signature='', out_signature='')
    def ResetState(self):
        '''Removes every device (announced), switches the adapter on and clears the controls.'''
        for path in list(self.sim.devices):
            self.sim.remove_device(path)
        self.sim.adapter.behaviour = 'normal'
        self.sim.answer_delay = self.sim.start_answer_delay
        self.sim.listing_stale = False
        self.sim.set_powered(True)
        self.sim.adapter.power_requests = []

    # ---------------------------------------------------------------- audio
    @dbus.service.method(CONTROL, in_signature='s', out_signature='')
    def DropA2dp(self, address):
        '''The headset's A2DP stream ends (ClearConfiguration); its call profile stays.'''
        if not self.sim.device(address).audio.drop_a2dp():
            raise bluez_error('NotConnected', 'A2DP is not connected')

    @dbus.service.method(CONTROL, in_signature='ssb', out_signature='')
    def SetLeStream(self, address, direction, up):
        '''The LE headset's stream for its "sink" or "source" PAC ends, or is configured again.'''
        le = self.sim.device(address).audio.le
        uuid = {'sink': PAC_SINK, 'source': PAC_SOURCE}.get(str(direction))
        pac = next((p for p in le.pacs if p.uuid == uuid), None) if le else None
        if pac is None:
            raise bluez_error('NotSupported', f'no {direction} PAC')
        if up:
            le.configure(pac)
        else:
            le.drop(pac.uuid)

    @dbus.service.method(CONTROL, in_signature='sb', out_signature='')
    def SetA2dpAvailable(self, address, available):
        '''Whether A2DP can come (back) up: when false, Connect() brings up the call profile
        only and ConnectProfile(A2DP sink) fails with org.bluez.Error.Failed.'''
        device = self.sim.device(address)
        device.audio.a2dp_available = bool(available)
        self.sim.audio_changed(device)

    @dbus.service.method(CONTROL, in_signature='ss', out_signature='')
    def SetHfpCodec(self, address, codec):
        '''The call codecs the headset offers: "cvsd", or "msbc" (with CVSD); a live HFP link
        is made again with them.'''
        if codec not in ('cvsd', 'msbc'):
            raise invalid_args('unknown codec ' + codec)
        self.sim.device(address).audio.set_hfp_codec(str(codec))

    @dbus.service.method(CONTROL, in_signature='s', out_signature='a{sv}')
    def AudioState(self, address):
        '''Connected (b), A2dp (s: disconnected, connecting, idle, pending, active), A2dpAvailable (b),
        Transport (s: its path or ''), Hfp (s: disconnected, connecting, connected), HfpCodec (s: what
        the headset offers), HfpSelectedCodec (s: what the gateway chose, or ''); an LE Audio headset's
        Le (s: its configured streams, "sink,source", "sink" or '').'''
        return self.sim.audio_state(self.sim.device(address))

    @dbus.service.method(CONTROL, in_signature='', out_signature='b')
    def AudioSettled(self):
        '''Whether every connected device's audio roles that can be up are up.'''
        return all(device.audio.settled() for device in self.sim.devices.values() if device.connected())

    @dbus.service.method(CONTROL, in_signature='', out_signature='as')
    def AudioDevices(self):
        '''The addresses of the connected devices with some audio up.'''
        return dbus.Array([d.address for d in self.sim.devices.values() if d.connected() and d.audio.up()], signature='s')

    @dbus.service.signal(CONTROL, signature='sa{sv}')
    def AudioChanged(self, address, state):
        '''Any change of a device's AudioState.'''


class Simulation:
    def __init__(self, bus):
        self.bus = bus
        self.objects = {}   # path -> PropertyObject listed by the object manager
        self.devices = {}   # path -> Device
        self.last_states = {}
        self.answer_delay = self.start_answer_delay = 0.0
        self.listing_stale = False
        self.root = Root(self)
        self.servers = SoundServers(bus, self.servers_changed)
        self.add(BluezManager(self), announce=False)
        self.adapters = {}  # name -> Adapter, the first one first
        self.adapter = None
        bus.add_signal_receiver(self.name_owner_changed, 'NameOwnerChanged', 'org.freedesktop.DBus',
                                'org.freedesktop.DBus', '/org/freedesktop/DBus')

    def add_adapter(self, name, powered, le_audio=True):
        adapter = Adapter(self, name, powered, len(self.adapters), le_audio)
        self.adapters[name] = adapter
        self.adapter = self.adapter or adapter
        self.add(adapter, announce=False)

    def add(self, obj, announce=True):
        self.objects[obj.path] = obj
        if announce:
            self.root.InterfacesAdded(obj.path, dbus.Dictionary(obj.props, signature='sa{sv}'))

    def remove(self, obj, announce=True):
        self.objects.pop(obj.path, None)
        if announce:
            self.root.InterfacesRemoved(obj.path, dbus.Array(list(obj.props), signature='s'))
        obj.remove_from_connection()

    def device(self, address):
        for device in self.devices.values():
            if device.address == str(address):
                return device
        raise bluez_error('DoesNotExist', 'no device ' + str(address))

    def add_device(self, address, name, paired, connected, roles=('a2dp', 'hfp'), in_range=True, adapter=None, le_rates=None):
        device = Device(self, self.adapters[adapter] if adapter else self.adapter, address, name, paired, roles, in_range, le_rates)
        self.devices[device.path] = device
        self.add(device)
        if connected and in_range and device.adapter.powered():
            device.set_connected(True)
        return device

    def remove_device(self, path):
        device = self.devices.pop(path)
        device.audio.link_down()
        self.remove(device)
        self.last_states.pop(device.address, None)

    def powered(self):
        return self.adapter.powered()

    def set_powered(self, on):
        self.adapter.set_powered(on)

    def servers_changed(self):
        '''A sound server registered something: headsets already connected bring up their audio.'''
        for device in self.devices.values():
            if not device.connected():
                continue
            if not device.audio.up() and device.audio.ready_to_connect():
                device.audio.connect()
            elif device.audio.le and device.audio.le.ready() and not device.audio.le.up():
                device.audio.le.connect()  # LE Audio registered after the classic roles came up

    def name_owner_changed(self, name, _old, new):
        if name.startswith(':') and not new:
            for device in self.devices.values():
                device.audio.owner_gone(name)
            self.servers.remove_owner(name)

    def audio_state(self, device):
        state = device.audio.state()
        state['Connected'] = dbus.Boolean(device.connected())
        return dbus.Dictionary(state, signature='sv')

    def audio_changed(self, device):
        if device.path not in self.devices:
            return
        state = self.audio_state(device)
        if self.last_states.get(device.address) != state:
            self.last_states[device.address] = state
            log(f'{device.address}: ' + ', '.join(f'{k}={v}' for k, v in sorted(state.items())))
            self.root.AudioChanged(device.address, state)


def main():
    parser = argparse.ArgumentParser(description='A simulated BlueZ for tests.')
    parser.add_argument('--adapters', default='[["hci0", true]]', help='JSON: [[name, powered], ...]')
    parser.add_argument('--devices', default='[]', help='JSON: [[address, name, paired, connected(, roles)], ...]')
    parser.add_argument('--answer-delay', type=float, default=0, help='seconds before GetManagedObjects is answered')
    args = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    sim = Simulation(bus)
    sim.answer_delay = sim.start_answer_delay = args.answer_delay
    for entry in json.loads(args.adapters):
        options = entry[2] if len(entry) > 2 else {}
        sim.add_adapter(str(entry[0]), bool(entry[1]), bool(options.get('leAudio', True)))
    for entry in json.loads(args.devices):
        address, name, paired, connected = entry[:4]
        options = entry[4] if len(entry) > 4 else {}
        device = sim.add_device(address, name, paired, connected, options.get('roles', ('a2dp', 'hfp')),
                                options.get('inRange', True), options.get('adapter'), options.get('leRates'))
        if 'battery' in options:
            device.set_battery(int(options['battery']))
    # take the name last: whoever sees it owned finds everything in place
    sim.name = dbus.service.BusName('org.bluez', bus, do_not_queue=True)
    log(f'org.bluez ready with {len(sim.devices)} devices')
    GLib.MainLoop().run()


if __name__ == '__main__':
    main()
