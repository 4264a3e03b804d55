/* A sound settings page's input meters, as pavucontrol opens them: one peak-detect stream on
 * every source, monitors included, that may not be moved. Prints "metering N" once each
 * stream records and runs until it is killed.
 *
 *   level_meter [server]
 */
#include <pulse/pulseaudio.h>

#include <stdio.h>
#include <stdlib.h>

/* Connects to a sound server, asks once for its sources when the context is ready, and opens a
   record stream on each one reported. The callbacks run from the one mainloop in main, so the two
   counters they share need no lock. A failed or ended connection quits the loop with status 1. */
static pa_mainloop *loop;
static int opened, ready;

static void stream_state(pa_stream *s, void *userdata)
{
    (void)userdata;
    /* With three streams opened, the first two to become ready only raise the count; the third
       makes it equal and prints "metering 3". */
    if (pa_stream_get_state(s) == PA_STREAM_READY && ++ready == opened) {
        printf("metering %d\n", ready);
        /* Piped output is usually block-buffered, so without the flush a waiting reader would not
           see the line while the program runs on. */
        fflush(stdout);
    }
}

static void peak(pa_stream *s, size_t length, void *userdata)
{
    const void *data;
    (void)length;
    (void)userdata;
    /* A hole in the stream gives null data with a non-zero length and must still be dropped; an
       empty buffer has length 0 and must not be. */
    if (pa_stream_peek(s, &data, &length) == 0 && length > 0)
        pa_stream_drop(s);
}

static void source(pa_context *c, const pa_source_info *info, int eol, void *userdata)
{
    (void)userdata;
    if (eol || !info)
        return;
    const pa_sample_spec format = {PA_SAMPLE_FLOAT32LE, 25, 1};
    /* The value -1 leaves a limit to the server; a fragment of one float asks for each mono peak
       by itself, at 25 a second. */
    pa_buffer_attr attr = {(uint32_t)-1, (uint32_t)-1, (uint32_t)-1, (uint32_t)-1, sizeof(float)};
    pa_stream *s = pa_stream_new(c, "Peak detect", &format, NULL);
    if (!s)
        return;
    pa_stream_set_state_callback(s, stream_state, NULL);
    pa_stream_set_read_callback(s, peak, NULL);
    if (pa_stream_connect_record(s, info->name, &attr, PA_STREAM_DONT_MOVE | PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY) == 0)
        ++opened;
}

static void context_state(pa_context *c, void *userdata)
{
    (void)userdata;
    switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY:
        pa_operation_unref(pa_context_get_source_info_list(c, source, NULL));
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        fprintf(stderr, "level_meter: %s\n", pa_strerror(pa_context_errno(c)));
        pa_mainloop_quit(loop, 1);
        break;
    default:
        break;
    }
}

int main(int argc, char **argv)
{
    loop = pa_mainloop_new();
    pa_proplist *list = pa_proplist_new();
    pa_proplist_sets(list, PA_PROP_APPLICATION_NAME, "Level Meter");
    pa_proplist_sets(list, PA_PROP_APPLICATION_ID, "org.PulseAudio.pavucontrol");
    pa_context *c = pa_context_new_with_proplist(pa_mainloop_get_api(loop), "Level Meter", list);
    pa_proplist_free(list);
    pa_context_set_state_callback(c, context_state, NULL);
    if (pa_context_connect(c, argc > 1 ? argv[1] : NULL, PA_CONTEXT_NOAUTOSPAWN, NULL) < 0)
        return 1;
    int result = 0;
    pa_mainloop_run(loop, &result);
    return result;
}
