/* Preloaded into a sound server under test: Bluetooth SCO sockets (the voice link of a call
 * profile) without a Bluetooth controller.
 *
 * socket(AF_BLUETOOTH, SOCK_SEQPACKET, BTPROTO_SCO) gives one end of an AF_UNIX socketpair.
 * bind, listen and the Bluetooth socket options succeed; SCO_OPTIONS and the MTU options
 * report 48 bytes (CVSD) or 60 bytes once BT_VOICE asked for transparent data (mSBC).
 * connect() starts the headset's side on the other end: one packet every 3 ms (CVSD, 8 kHz
 * silence) or 7.5 ms (mSBC: a silent frame from the system's SBC codec, behind the H2 header),
 * and whatever the server sends is read and dropped. Every other socket is
 * left alone. bind and connect take glibc's own argument type, as declared. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum {
	af_bluetooth = 31,
	btproto_sco = 2,
	sol_sco = 17,
	sco_options = 1,
	sol_bluetooth = 274,
	bt_voice = 11,
	bt_sndmtu = 12,
	bt_rcvmtu = 13,
	bt_voice_transparent = 0x0003,
	max_fd = 4096,
};

struct fake_sco {
	int peer;         /* the headset's end until connect() hands it to the headset */
	int transparent;  /* mSBC framing */
};

static struct fake_sco sockets[max_fd];
static unsigned char in_use[max_fd];
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

static int (*real_socket)(int, int, int);
static int (*real_bind)(int, __CONST_SOCKADDR_ARG, socklen_t);
static int (*real_listen)(int, int);
static int (*real_connect)(int, __CONST_SOCKADDR_ARG, socklen_t);
static int (*real_setsockopt)(int, int, int, const void *, socklen_t);
static int (*real_getsockopt)(int, int, int, void *, socklen_t *);
static int (*real_close)(int);
static pthread_once_t resolved = PTHREAD_ONCE_INIT;

enum { msbc_frame_size = 57, msbc_samples = 120 };
static unsigned char msbc_silence[msbc_frame_size];
static pthread_once_t msbc_made = PTHREAD_ONCE_INIT;

static void resolve(void)
{
	/* the POSIX way to turn dlsym's object pointer into a function pointer */
	*(void **)&real_socket = dlsym(RTLD_NEXT, "socket");
	*(void **)&real_bind = dlsym(RTLD_NEXT, "bind");
	*(void **)&real_listen = dlsym(RTLD_NEXT, "listen");
	*(void **)&real_connect = dlsym(RTLD_NEXT, "connect");
	*(void **)&real_setsockopt = dlsym(RTLD_NEXT, "setsockopt");
	*(void **)&real_getsockopt = dlsym(RTLD_NEXT, "getsockopt");
	*(void **)&real_close = dlsym(RTLD_NEXT, "close");
}

/* Encodes one frame of silence with libsbc, loaded only here; without it the frame stays
 * zeros, which the server reports as undecodable. */
static void make_msbc_silence(void)
{
	int (*init)(void *, unsigned long);
	ssize_t (*encode)(void *, const void *, size_t, void *, size_t, ssize_t *);
	void (*finish)(void *);
	_Alignas(16) unsigned char codec[256] = {0}; /* sbc_t is far smaller */
	short pcm[msbc_samples] = {0};
	ssize_t written = 0;
	void *library = dlopen("libsbc.so.1", RTLD_NOW | RTLD_LOCAL);

	if (!library)
		return;
	*(void **)&init = dlsym(library, "sbc_init_msbc");
	*(void **)&encode = dlsym(library, "sbc_encode");
	*(void **)&finish = dlsym(library, "sbc_finish");
	if (init && encode && finish && init(codec, 0) == 0) {
		encode(codec, pcm, sizeof pcm, msbc_silence, sizeof msbc_silence, &written);
		finish(codec);
	}
}

/* A copy of the entry for `fd`; false when it is no fake SCO socket. */
static int lookup(int fd, struct fake_sco *out)
{
	int found = 0;
	pthread_once(&resolved, resolve);
	if (fd < 0 || fd >= max_fd)
		return 0;
	pthread_mutex_lock(&lock);
	if (in_use[fd]) {
		*out = sockets[fd];
		found = 1;
	}
	pthread_mutex_unlock(&lock);
	return found;
}

static int packet_size(const struct fake_sco *s)
{
	return s->transparent ? 60 : 48;
}

struct headset {
	int fd;
	int size;
	long period_ns;
};

static void *headset_main(void *arg)
{
	struct headset h = *(struct headset *)arg;
	/* H2 synchronisation header: 0x01 and the frame's sequence number, coded */
	static const unsigned char sequence[4] = {0x08, 0x38, 0xc8, 0xf8};
	unsigned char out[60] = {0}, in[1024];
	unsigned frames = 0;
	struct timespec next;

	free(arg);
	if (h.size == 60) {
		pthread_once(&msbc_made, make_msbc_silence);
		out[0] = 0x01;
		memcpy(out + 2, msbc_silence, sizeof msbc_silence);
	}
	clock_gettime(CLOCK_MONOTONIC, &next);
	for (;;) {
		ssize_t got;
		while ((got = recv(h.fd, in, sizeof in, MSG_DONTWAIT)) > 0)
			;
		if (got == 0)
			break;
		out[1] = h.size == 60 ? sequence[frames++ % 4] : 0;
		if (send(h.fd, out, (size_t)h.size, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno != EAGAIN)
			break;
		next.tv_nsec += h.period_ns;
		if (next.tv_nsec >= 1000000000L) {
			next.tv_nsec -= 1000000000L;
			next.tv_sec++;
		}
		clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
	}
	real_close(h.fd);
	return NULL;
}

int socket(int domain, int type, int protocol)
{
	int pair[2];
	pthread_once(&resolved, resolve);
	if (domain != af_bluetooth || protocol != btproto_sco || (type & 0xf) != SOCK_SEQPACKET)
		return real_socket(domain, type, protocol);
	if (socketpair(AF_UNIX, type, 0, pair) < 0)
		return -1;
	if (pair[0] >= max_fd || pair[1] >= max_fd) {
		real_close(pair[0]);
		real_close(pair[1]);
		errno = EMFILE;
		return -1;
	}
	pthread_mutex_lock(&lock);
	sockets[pair[0]] = (struct fake_sco){.peer = pair[1], .transparent = 0};
	in_use[pair[0]] = 1;
	pthread_mutex_unlock(&lock);
	return pair[0];
}

int bind(int fd, __CONST_SOCKADDR_ARG address, socklen_t length)
{
	struct fake_sco s;
	return lookup(fd, &s) ? 0 : real_bind(fd, address, length);
}

int listen(int fd, int backlog)
{
	struct fake_sco s;
	return lookup(fd, &s) ? 0 : real_listen(fd, backlog);
}

int connect(int fd, __CONST_SOCKADDR_ARG address, socklen_t length)
{
	struct fake_sco s;
	struct headset *h;
	pthread_t thread;

	if (!lookup(fd, &s))
		return real_connect(fd, address, length);
	if (s.peer < 0) {
		errno = EISCONN;
		return -1;
	}
	h = malloc(sizeof *h);
	if (!h) {
		errno = ENOMEM;
		return -1;
	}
	*h = (struct headset){.fd = s.peer, .size = packet_size(&s), .period_ns = s.transparent ? 7500000L : 3000000L};
	pthread_mutex_lock(&lock);
	sockets[fd].peer = -1;
	pthread_mutex_unlock(&lock);
	if (pthread_create(&thread, NULL, headset_main, h) != 0) {
		real_close(h->fd);
		free(h);
		errno = ECONNREFUSED;
		return -1;
	}
	pthread_detach(thread);
	return 0;
}

int setsockopt(int fd, int level, int name, const void *value, socklen_t length)
{
	struct fake_sco s;
	if (!lookup(fd, &s) || (level != sol_bluetooth && level != sol_sco))
		return real_setsockopt(fd, level, name, value, length);
	if (level == sol_bluetooth && name == bt_voice && value && length >= sizeof(uint16_t)) {
		uint16_t setting;
		memcpy(&setting, value, sizeof setting);
		pthread_mutex_lock(&lock);
		sockets[fd].transparent = setting == bt_voice_transparent;
		pthread_mutex_unlock(&lock);
	}
	return 0;
}

int getsockopt(int fd, int level, int name, void *value, socklen_t *length)
{
	struct fake_sco s;
	if (!lookup(fd, &s) || (level != sol_bluetooth && level != sol_sco))
		return real_getsockopt(fd, level, name, value, length);
	if (!value || !length) {
		errno = EFAULT;
		return -1;
	}
	memset(value, 0, *length);
	if ((level == sol_sco && name == sco_options) || (level == sol_bluetooth && (name == bt_sndmtu || name == bt_rcvmtu))) {
		uint16_t mtu = (uint16_t)packet_size(&s);
		if (*length < sizeof mtu) {
			errno = EINVAL;
			return -1;
		}
		memcpy(value, &mtu, sizeof mtu);
		*length = sizeof mtu;
	} else if (level == sol_bluetooth && name == bt_voice && *length >= sizeof(uint16_t)) {
		uint16_t setting = s.transparent ? bt_voice_transparent : 0x0060;
		memcpy(value, &setting, sizeof setting);
		*length = sizeof setting;
	}
	return 0;
}

int close(int fd)
{
	struct fake_sco s;
	if (lookup(fd, &s)) {
		pthread_mutex_lock(&lock);
		in_use[fd] = 0;
		pthread_mutex_unlock(&lock);
		if (s.peer >= 0) /* never connected: nobody else holds the headset's end */
			real_close(s.peer);
	}
	return real_close(fd);
}
