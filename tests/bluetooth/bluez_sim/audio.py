'''BlueZ towards the sound server: the endpoints and profiles it registers, and each
headset's audio links (an A2DP stream with its MediaTransport1, an HFP link over a socket).'''

import socket

import dbus
from gi.repository import GLib

from handsfree import HandsFree, sdp_features
from objects import (A2DP_SINK, A2DP_SOURCE, ENDPOINT, HFP_AG, OBJECT_MANAGER, PROFILE, TRANSPORT,
                     PropertyObject, WatchedSocket, bluez_error, log)

# SBC capabilities of the headset's sink: every rate, mode, block length, subband count and
# allocation, bitpool 2..53
SBC_CAPABILITIES = bytes([0xff, 0xff, 2, 53])
TRANSPORT_MTU = 895


class SoundServers:
    '''What sound servers registered: local media endpoints and the audio-gateway profiles.'''

    def __init__(self, bus, changed):
        self.bus = bus
        self.changed = changed  # called after every registration
        self.endpoints = {}     # (owner, path) -> (uuid, codec)
        self.profiles = {}      # uuid -> (owner, path)

    def add_endpoint(self, owner, path, uuid, codec):
        log(f'endpoint {owner} {path} {uuid} codec {codec}')
        self.endpoints[(owner, path)] = (str(uuid).lower(), int(codec))
        self.changed()

    def remove_endpoint(self, owner, path):
        self.endpoints.pop((owner, path), None)

    def add_application(self, owner, root):
        '''Reads the endpoints an application exports below `root`.'''
        def read(objects):
            for path, interfaces in objects.items():
                if ENDPOINT in interfaces:
                    properties = interfaces[ENDPOINT]
                    self.endpoints[(owner, str(path))] = (str(properties['UUID']).lower(), int(properties.get('Codec', 0)))
            log(f'application {owner} {root}: {len(self.endpoints)} endpoints')
            self.changed()

        self.bus.get_object(owner, root, introspect=False).GetManagedObjects(
            dbus_interface=OBJECT_MANAGER, reply_handler=read,
            error_handler=lambda error: log(f'application {owner} {root} unreadable: {error}'))

    def remove_owner(self, owner):
        self.endpoints = {k: v for k, v in self.endpoints.items() if k[0] != owner}
        self.profiles = {k: v for k, v in self.profiles.items() if v[0] != owner}

    def add_profile(self, owner, path, uuid):
        log(f'profile {owner} {path} {uuid}')
        self.profiles[str(uuid).lower()] = (owner, path)
        self.changed()

    def remove_profile(self, owner, path):
        self.profiles = {k: v for k, v in self.profiles.items() if v != (owner, path)}

    def sbc_source(self):
        '''The (owner, path) of a local A2DP source endpoint for SBC, or None.'''
        return next((key for key, value in self.endpoints.items() if value == (A2DP_SOURCE, 0)), None)

    def has(self, role):
        return self.sbc_source() is not None if role == 'a2dp' else HFP_AG in self.profiles

    def call(self, owner_path, interface, method, *args, done=None, failed=None):
        owner, path = owner_path

        def error(e):
            log(f'{interface}.{method} on {owner} {path} failed: {e.get_dbus_message()}')
            if failed:
                failed(e)
        self.bus.get_object(owner, path, introspect=False).get_dbus_method(method, interface)(
            *args, reply_handler=done or (lambda *_: None), error_handler=error)


class RemoteEndpoint(PropertyObject):
    '''The headset's A2DP sink endpoint; the server asks it for another configuration.'''

    def __init__(self, bus, path, device_path, link):
        self.link = link
        super().__init__(bus, path, {ENDPOINT: {
            'UUID': dbus.String(A2DP_SINK),
            'Codec': dbus.Byte(0),
            'Capabilities': dbus.Array(SBC_CAPABILITIES, signature='y'),
            'Device': dbus.ObjectPath(device_path),
            'DelayReporting': dbus.Boolean(True),
        }})

    # As BlueZ does, the answer comes once the old stream is closed and the new one configured:
    # PipeWire takes the answer for the end of its codec switch and reads the stream it finds.
    @dbus.service.method(ENDPOINT, in_signature='oa{sv}', out_signature='', sender_keyword='sender',
                         async_callbacks=('reply', 'fail'))
    def SetConfiguration(self, local_endpoint, properties, sender=None, reply=None, fail=None):
        configuration = bytes(properties.get('Capabilities', b''))
        log(f'{self.path}: reconfigure to {configuration.hex()} for {local_endpoint}')

        def done(error):
            if error is None:
                reply()
            else:
                fail(error)
        GLib.idle_add(self.link.reconfigure_a2dp, (str(sender), str(local_endpoint)), configuration, done)


class Transport(PropertyObject):
    '''MediaTransport1 of one A2DP stream: Acquire hands out a socket whose other end is drained.'''

    def __init__(self, bus, path, properties, changed):
        self.changed = changed
        self.peer = None  # WatchedSocket while acquired
        super().__init__(bus, path, {TRANSPORT: properties})

    def state(self):
        return str(self.props[TRANSPORT]['State'])

    def _hand_out(self):
        ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.peer = WatchedSocket(ours, self._drain)
        fd = dbus.types.UnixFd(theirs)  # dbus-python keeps its own duplicate
        theirs.close()
        self._set_state('active')
        return fd, dbus.UInt16(TRANSPORT_MTU), dbus.UInt16(TRANSPORT_MTU)

    def _set_state(self, state):
        self.change(TRANSPORT, State=dbus.String(state))
        self.changed()

    @staticmethod
    def _drain(sock, condition):
        '''Reads and drops the stream; False once the server hung up.'''
        try:
            while sock.recv(4096):
                pass
        except BlockingIOError:
            pass
        except OSError:
            return False
        return not condition & (GLib.IO_HUP | GLib.IO_ERR)

    def acquired(self):
        return bool(self.peer and self.peer.sock)

    def close(self):
        if self.peer:
            self.peer.close()
            self.peer = None

    @dbus.service.method(TRANSPORT, in_signature='', out_signature='hqq')
    def Acquire(self):
        if self.acquired():
            raise bluez_error('NotAuthorized', 'Operation Not Authorized')
        return self._hand_out()

    @dbus.service.method(TRANSPORT, in_signature='', out_signature='hqq')
    def TryAcquire(self):
        if self.acquired() or self.state() != 'pending':
            raise bluez_error('NotAvailable', 'Operation currently not available')
        return self._hand_out()

    @dbus.service.method(TRANSPORT, in_signature='', out_signature='')
    def Release(self):
        self.close()
        self._set_state('idle')


class AudioLink:
    '''One headset's audio towards the sound server. `roles` is a subset of {'a2dp', 'hfp', 'le'};
    `le` carries the last one (le_audio.py).'''

    def __init__(self, tree, servers, device_path, address, roles, changed, le=None):
        self.tree = tree
        self.servers = servers
        self.device_path = device_path
        self.address = address
        self.roles = set(roles)
        self.changed = changed
        self.a2dp_available = True
        self.hfp_codec = 'cvsd'
        self.endpoint = None
        self.transport = None    # Transport while A2DP is configured
        self.stream_owner = None  # (owner, local endpoint path) of that stream
        self.a2dp_attempt = 0     # a connection in progress carries this number
        self.a2dp_connecting = False
        self.transports_made = 0
        self.handsfree = None
        self.hfp_owner = None
        self.le = le  # the LeAudioLink of the 'le' role

    # ---------------------------------------------------------------- the whole device
    def link_up(self):
        '''The headset is connected: its A2DP endpoint is found (and announced).'''
        if 'a2dp' in self.roles and not self.endpoint:
            self.endpoint = RemoteEndpoint(self.tree.bus, self.device_path + '/sep1', self.device_path, self)
            self.tree.add(self.endpoint)
        if self.le:
            self.le.link_up()

    def up(self):
        return bool(self.transport or self.a2dp_connecting or self.handsfree or (self.le and self.le.up()))

    def ready_to_connect(self):
        classic = self.roles - {'le'}
        return all(self.servers.has(role) for role in classic) if classic else bool(self.le and self.le.ready())

    def settled(self):
        '''Every role that can be up is up (A2DP configured, HFP past its AT exchange).'''
        if 'a2dp' in self.roles and self.a2dp_available and self.servers.has('a2dp'):
            if not self.transport or self.a2dp_connecting:
                return False
        if 'hfp' in self.roles and self.servers.has('hfp'):
            if not (self.handsfree and self.handsfree.slc):
                return False
        return not self.le or self.le.settled()

    def connect(self):
        '''Brings up every role that is down and can come up.'''
        if 'a2dp' in self.roles and self.a2dp_available and not (self.transport or self.a2dp_connecting):
            self.connect_a2dp()
        if 'hfp' in self.roles and not self.handsfree:
            self.connect_hfp()
        if self.le:
            self.le.connect()

    def disconnect(self):
        self.drop_hfp()
        self.drop_a2dp()
        if self.le:
            self.le.drop_all()

    def link_down(self):
        '''The headset is gone: every role, and its endpoint with them.'''
        self.disconnect()
        if self.endpoint:
            self.tree.remove(self.endpoint)
            self.endpoint = None
        if self.le:
            self.le.link_down()

    def state(self):
        a2dp = 'connecting' if self.a2dp_connecting else self.transport.state() if self.transport else 'disconnected'
        hfp = 'disconnected'
        if self.handsfree:
            hfp = 'connected' if self.handsfree.slc else 'connecting'
        return (self.le.state() if self.le else {}) | {
            'A2dp': dbus.String(a2dp),
            'A2dpAvailable': dbus.Boolean(self.a2dp_available),
            'Transport': dbus.String(self.transport.path if self.transport else ''),
            'Hfp': dbus.String(hfp),
            'HfpCodec': dbus.String(self.hfp_codec),
            'HfpSelectedCodec': dbus.String(self.handsfree.codec or '' if self.handsfree else ''),
        }

    # ---------------------------------------------------------------- A2DP
    def connect_a2dp(self, done=None, configuration=None, local=None):
        '''Sets up the stream, asking the server's endpoint for a configuration unless given one.
        `done(error)` gets None once the server accepted the stream.'''
        done = done or (lambda _error: None)
        local = local or self.servers.sbc_source()
        if 'a2dp' not in self.roles or not self.a2dp_available or local is None:
            done(bluez_error('Failed', 'br-connection-profile-unavailable'))
            return
        self.a2dp_attempt += 1
        attempt = self.a2dp_attempt
        self.a2dp_connecting = True
        self.changed()

        def failed(error):
            if attempt == self.a2dp_attempt:
                self.a2dp_connecting = False
                self.changed()
            done(bluez_error('Failed', str(error)))

        def configure(chosen):
            if attempt != self.a2dp_attempt:
                return done(bluez_error('Failed', 'br-connection-canceled'))
            self._configure(local, bytes(chosen), lambda: done(None), failed)

        if configuration is not None:
            configure(configuration)
        else:
            self.servers.call(local, ENDPOINT, 'SelectConfiguration', dbus.Array(SBC_CAPABILITIES, signature='y'),
                              done=configure, failed=failed)

    def _configure(self, local, configuration, accepted, failed):
        path = f'{self.endpoint.path}/fd{self.transports_made}'
        self.transports_made += 1
        properties = {
            'Device': dbus.ObjectPath(self.device_path),
            'UUID': dbus.String(A2DP_SOURCE),
            'Codec': dbus.Byte(0),
            'Configuration': dbus.Array(configuration, signature='y'),
            'State': dbus.String('idle'),
            'Delay': dbus.UInt16(1500),
            'Volume': dbus.UInt16(100),
            'Endpoint': dbus.ObjectPath(self.endpoint.path),
        }
        self.transport = Transport(self.tree.bus, path, properties, self.changed)
        self.stream_owner = local
        self.tree.add(self.transport)
        attempt = self.a2dp_attempt

        def ok():
            if attempt == self.a2dp_attempt:
                self.a2dp_connecting = False
                log(f'{self.address}: A2DP stream {path} configured ({configuration.hex()})')
                self.changed()
            accepted()

        def refused(error):
            if attempt == self.a2dp_attempt:
                self._forget_transport()
            failed(error)

        self.servers.call(local, ENDPOINT, 'SetConfiguration', dbus.ObjectPath(path),
                          dbus.Dictionary(properties, signature='sv'), done=ok, failed=refused)

    def _forget_transport(self):
        transport, self.transport = self.transport, None
        if transport:
            transport.close()
            self.tree.remove(transport)
        self.a2dp_connecting = False
        self.changed()

    def drop_a2dp(self):
        '''The stream ends (BlueZ calls ClearConfiguration); False when there was none.'''
        self.a2dp_attempt += 1  # a connection in progress is void
        transport = self.transport
        if not transport and not self.a2dp_connecting:
            return False
        if transport:
            self.servers.call(self.stream_owner, ENDPOINT, 'ClearConfiguration', dbus.ObjectPath(transport.path))
        self._forget_transport()
        log(f'{self.address}: A2DP dropped')
        return True

    def reconfigure_a2dp(self, local, configuration, done):
        self.drop_a2dp()
        self.connect_a2dp(done=done, configuration=configuration, local=local)
        return False

    # ---------------------------------------------------------------- HFP
    def connect_hfp(self, done=None):
        '''Hands the server's HFP gateway a new link; `done(error)` once it took it.'''
        done = done or (lambda _error: None)
        profile = self.servers.profiles.get(HFP_AG)
        if 'hfp' not in self.roles or profile is None:
            done(bluez_error('Failed', 'br-connection-profile-unavailable'))
            return
        ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
        handsfree = HandsFree(ours, self.hfp_codec, _LinkEvents(self, lambda: self.handsfree is handsfree))
        self.handsfree = handsfree
        self.hfp_owner = profile
        fd = dbus.types.UnixFd(theirs)
        theirs.close()
        options = dbus.Dictionary({'Version': dbus.UInt16(0x0107), 'Features': dbus.UInt16(sdp_features(self.hfp_codec))},
                                  signature='sv')

        def accepted():
            handsfree.start()
            done(None)

        def refused(error):
            if self.handsfree is handsfree:
                self.handsfree = None
                handsfree.close()
                self.changed()
            done(bluez_error('Failed', str(error)))

        self.changed()
        self.servers.call(profile, PROFILE, 'NewConnection', dbus.ObjectPath(self.device_path), fd, options,
                          done=accepted, failed=refused)

    def drop_hfp(self):
        '''BlueZ asks the gateway to let go and closes the link; False when there was none.'''
        handsfree, self.handsfree = self.handsfree, None
        if not handsfree:
            return False
        self.servers.call(self.hfp_owner, PROFILE, 'RequestDisconnection', dbus.ObjectPath(self.device_path))
        handsfree.close()
        log(f'{self.address}: HFP dropped')
        self.changed()
        return True

    def set_hfp_codec(self, codec):
        '''The codecs the headset offers from now on; a live link is made again with them.'''
        self.hfp_codec = codec
        if self.drop_hfp():
            self.connect_hfp()
        else:
            self.changed()

    # ---------------------------------------------------------------- a server went away
    def owner_gone(self, owner):
        if self.le:
            self.le.owner_gone(owner)
        if self.transport and self.stream_owner[0] == owner:
            self._forget_transport()
        if self.handsfree and self.hfp_owner[0] == owner:
            self.handsfree.close()
            self.handsfree = None
            self.changed()


class _LinkEvents:
    '''Routes a HandsFree's events to its link while it is the link's current one.'''

    def __init__(self, link, current):
        self.link = link
        self.current = current

    def slc_up(self):
        if self.current():
            log(f'{self.link.address}: HFP service level connection up')
            self.link.changed()

    def codec_selected(self, codec):
        if self.current():
            log(f'{self.link.address}: HFP codec {codec}')
            self.link.changed()

    def closed(self):
        if self.current():
            self.link.handsfree = None
            self.link.changed()
