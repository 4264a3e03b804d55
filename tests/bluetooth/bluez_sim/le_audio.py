'''An LE Audio headset towards the sound server: its sink and source PACs (LC3), and the
unicast streams BlueZ configures on them as the initiator (SelectProperties, then
SetConfiguration with the QoS dictionary), one MediaTransport1 per configured PAC.'''

import dbus

from audio import Transport
from objects import ENDPOINT, TRANSPORT, PropertyObject, log, uuid16

PAC_SINK, PAC_SOURCE = uuid16('2bc9'), uuid16('2bcb')
PACS, ASCS = uuid16('1850'), uuid16('184e')  # the services an LE Audio headset lists
LC3 = 0x06

# LC3's sampling frequency bits by kHz, as a PAC record lists them
LC3_RATE_BITS = {8: 0x01, 16: 0x04, 24: 0x10, 32: 0x20, 48: 0x80}
DEFAULT_RATES = (16, 24, 32, 48)
# what each PAC asks of a stream's QoS: 2M PHY, 20 ms latency, up to 40 ms presentation delay
PAC_QOS = {'Framing': dbus.Byte(0), 'PHY': dbus.Byte(2), 'Retransmissions': dbus.Byte(2),
           'MaximumLatency': dbus.UInt16(20), 'MinimumDelay': dbus.UInt32(0), 'MaximumDelay': dbus.UInt32(40000),
           'PreferredMinimumDelay': dbus.UInt32(0), 'PreferredMaximumDelay': dbus.UInt32(40000)}
# the local endpoint that streams into (or out of) each of the headset's PACs
LOCAL_FOR = {PAC_SINK: PAC_SOURCE, PAC_SOURCE: PAC_SINK}


def lc3_capabilities(rates):
    '''A PAC's LC3 capabilities: these rates (kHz), 10 ms frames, one channel per stream,
    26 to 155 octets a frame, one frame per SDU.'''
    mask = sum(LC3_RATE_BITS[rate] for rate in rates)
    return bytes([3, 0x01, mask & 0xff, mask >> 8, 2, 0x02, 0x02, 2, 0x03, 0x01, 5, 0x04, 26, 0, 155, 0, 2, 0x05, 1])


class Pac(PropertyObject):
    '''One of the headset's published audio capabilities.'''

    def __init__(self, bus, path, device_path, uuid, locations, rates):
        self.uuid = uuid
        super().__init__(bus, path, {ENDPOINT: {
            'UUID': dbus.String(uuid),
            'Codec': dbus.Byte(LC3),
            'Capabilities': dbus.Array(lc3_capabilities(rates), signature='y'),
            'Device': dbus.ObjectPath(device_path),
            'Locations': dbus.UInt32(locations),
            'SupportedContext': dbus.UInt16(0x0fff),
            'Context': dbus.UInt16(0x0fff),
            'QoS': dbus.Dictionary(PAC_QOS, signature='sv'),
        }})


class IsoTransport(Transport):
    '''A unicast stream: Acquire hands out one end of a socket pair for its ISO data.'''

    def __init__(self, bus, path, properties, changed, sdu):
        self.sdu = sdu
        super().__init__(bus, path, properties, changed)

    def _hand_out(self):
        fd, _imtu, _omtu = super()._hand_out()
        return fd, dbus.UInt16(self.sdu), dbus.UInt16(self.sdu)


class LeAudioLink:
    '''The LE side of one headset: PACs while connected, a stream per PAC once configured.
    `sink_rates` are the kHz its sink PAC takes; its microphone takes every rate. Each headset's
    streams are one CIG of their own, as the controller allocates them.'''

    groups_made = 0

    def __init__(self, tree, servers, device_path, address, changed, sink_rates=DEFAULT_RATES):
        self.tree = tree
        self.sink_rates = tuple(sink_rates)
        self.cig = LeAudioLink.groups_made
        LeAudioLink.groups_made += 1
        self.servers = servers
        self.device_path = device_path
        self.address = address
        self.changed = changed
        self.pacs = []
        self.streams = {}  # PAC uuid -> (IsoTransport, local endpoint)
        self.configuring = set()

    def link_up(self):
        if not self.pacs:
            self.pacs = [Pac(self.tree.bus, f'{self.device_path}/pac_sink0', self.device_path, PAC_SINK, 0x3, self.sink_rates),
                         Pac(self.tree.bus, f'{self.device_path}/pac_source0', self.device_path, PAC_SOURCE, 0x1, DEFAULT_RATES)]
            for pac in self.pacs:
                self.tree.add(pac)

    def local(self, pac):
        uuid = LOCAL_FOR[pac.uuid]
        return next((key for key, value in self.servers.endpoints.items() if value == (uuid, LC3)), None)

    def ready(self):
        return all(self.local(pac) for pac in self.pacs) if self.pacs else False

    def up(self):
        return bool(self.streams or self.configuring)

    def settled(self):
        return not self.ready() or len(self.streams) == len(self.pacs)

    def connect(self):
        for pac in self.pacs:
            if pac.uuid not in self.streams and pac.uuid not in self.configuring:
                self.configure(pac)

    def configure(self, pac):
        local = self.local(pac)
        if local is None:
            return
        self.configuring.add(pac.uuid)
        props = dict(pac.props[ENDPOINT])
        asked = {'Endpoint': dbus.ObjectPath(pac.path), 'Capabilities': props['Capabilities'],
                 'Locations': props['Locations'], 'QoS': props['QoS']}

        def chosen(answer):
            self._set_configuration(pac, local, answer)

        def failed(_error):
            self.configuring.discard(pac.uuid)
            self.changed()
        self.servers.call(local, ENDPOINT, 'SelectProperties', dbus.Dictionary(asked, signature='sv'),
                          done=chosen, failed=failed)

    def _set_configuration(self, pac, local, answer):
        qos = dict(answer.get('QoS', {}))
        qos.update({'CIG': dbus.Byte(self.cig), 'CIS': dbus.Byte(0 if pac.uuid == PAC_SINK else 1)})
        sdu = int(qos.get('SDU', 120))
        path = f'{pac.path}/fd0'
        properties = {
            'Device': dbus.ObjectPath(self.device_path),
            'UUID': dbus.String(LOCAL_FOR[pac.uuid]),
            'Codec': dbus.Byte(LC3),
            'Configuration': dbus.Array(bytes(answer['Capabilities']), signature='y'),
            'State': dbus.String('idle'),
            'Endpoint': dbus.ObjectPath(pac.path),
            'QoS': dbus.Dictionary(qos, signature='sv'),
            'Location': pac.props[ENDPOINT]['Locations'],
            'Metadata': dbus.Array(bytes(answer.get('Metadata', b'')), signature='y'),
            'Links': dbus.Array([], signature='o'),
        }
        transport = IsoTransport(self.tree.bus, path, properties, self.changed, sdu)
        self.tree.add(transport)

        def ok():
            self.configuring.discard(pac.uuid)
            self.streams[pac.uuid] = (transport, local)
            log(f'{self.address}: LE stream {path} configured ({bytes(answer["Capabilities"]).hex()})')
            self.changed()

        def refused(_error):
            self.configuring.discard(pac.uuid)
            transport.close()
            self.tree.remove(transport)
            self.changed()
        self.servers.call(local, ENDPOINT, 'SetConfiguration', dbus.ObjectPath(path),
                          dbus.Dictionary(properties, signature='sv'), done=ok, failed=refused)

    def drop(self, uuid):
        stream = self.streams.pop(uuid, None)
        if not stream:
            return False
        transport, local = stream
        # As BlueZ releases a stream: its socket closes and the transport goes idle first.
        transport.close()
        transport.change(TRANSPORT, State=dbus.String('idle'))
        self.servers.call(local, ENDPOINT, 'ClearConfiguration', dbus.ObjectPath(transport.path))
        self.tree.remove(transport)
        self.changed()
        return True

    def drop_all(self):
        for uuid in list(self.streams):
            self.drop(uuid)

    def link_down(self):
        self.drop_all()
        for pac in self.pacs:
            self.tree.remove(pac)
        self.pacs = []

    def owner_gone(self, owner):
        for uuid, (transport, local) in list(self.streams.items()):
            if local[0] == owner:
                self.streams.pop(uuid)
                transport.close()
                self.tree.remove(transport)
        self.changed()

    def state(self):
        return {'Le': dbus.String(','.join(sorted('sink' if u == PAC_SINK else 'source' for u in self.streams)))}
