'''The headset's side of an HFP service-level connection: AT commands one at a time, each
after the audio gateway's OK, and the answer to its codec choice (+BCS).'''

from objects import WatchedSocket, log

# BRSF feature bits of the hands-free unit
HF_REMOTE_VOLUME = 1 << 4
HF_CODEC_NEGOTIATION = 1 << 7
# ... and of the audio gateway
AG_CODEC_NEGOTIATION = 1 << 9
# SDP feature of the hands-free unit that announces mSBC
SDP_WIDE_BAND_SPEECH = 1 << 5

CODEC_IDS = {'cvsd': 1, 'msbc': 2}
CODEC_NAMES = {v: k for k, v in CODEC_IDS.items()}


def sdp_features(codec):
    '''The Features value BlueZ passes with NewConnection (from the headset's SDP record).'''
    return HF_REMOTE_VOLUME | (SDP_WIDE_BAND_SPEECH if codec == 'msbc' else 0)


class HandsFree:
    '''Talks to the sound server over `sock` (the RFCOMM stand-in). `events` gets
    slc_up(), codec_selected(name) and closed().'''

    def __init__(self, sock, codec, events):
        self.link = WatchedSocket(sock, self._readable)
        self.events = events
        self.features = HF_REMOTE_VOLUME | (HF_CODEC_NEGOTIATION if codec == 'msbc' else 0)
        self.ag_features = 0
        self.queue = []
        self.pending = None
        self.buffer = b''
        self.slc = False
        self.codec = None

    def start(self):
        self._queue(f'AT+BRSF={self.features}')

    def close(self):
        self.link.close()

    def _queue(self, *commands, first=False):
        self.queue = list(commands) + self.queue if first else self.queue + list(commands)
        self._send_next()

    def _send_next(self):
        if self.pending is None and self.queue and self.link.sock:
            self.pending = self.queue.pop(0)
            log('HF >', self.pending)
            self.link.sock.send(self.pending.encode() + b'\r')

    def _readable(self, sock, _condition):
        try:
            data = sock.recv(1024)
        except OSError:
            data = b''
        if not data:
            log('HF: the audio gateway closed the link')
            self.events.closed()
            return False
        self.buffer += data
        while b'\r\n' in self.buffer:
            line, self.buffer = self.buffer.split(b'\r\n', 1)
            line = line.decode(errors='replace').strip()
            if line:
                self._line(line)
        return True

    def _line(self, line):
        log('AG <', line)
        if line.startswith('+BRSF:'):
            self.ag_features = int(line.split(':', 1)[1])
        elif line.startswith('+BCS:'):
            number = int(line.split(':', 1)[1])
            self.codec = CODEC_NAMES.get(number, 'unknown')
            # the gateway reads one command per read(): never send two at once
            self._queue(f'AT+BCS={number}', first=True)
            self.events.codec_selected(self.codec)
        elif line == 'OK' or line == 'ERROR' or line.startswith('+CME ERROR'):
            self._answered(self.pending or '')

    def _answered(self, command):
        self.pending = None
        if command.startswith('AT+BRSF'):
            negotiate = self.features & HF_CODEC_NEGOTIATION and self.ag_features & AG_CODEC_NEGOTIATION
            self._queue(*(['AT+BAC=1,2'] if negotiate else []), 'AT+CIND=?', 'AT+CIND?', 'AT+CMER=3,0,0,1')
        elif command.startswith('AT+CMER'):
            self.slc = True
            self.events.slc_up()
            self._queue('AT+VGS=12', 'AT+VGM=12')
        else:
            self._send_next()
