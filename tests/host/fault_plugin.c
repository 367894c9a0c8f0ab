/*
 * Test plug-in with one fault, chosen at build time by FAULT_<NAME>. It
 * drives like a plain controller (steer toward the current waypoint, hold
 * about 25 units/s), writes its process id to "pid" in its working directory
 * at Init and prints "step N" at every Progress call, so that a test sees
 * how far its log got and whether its process outlived the host.
 *
 *   FAULT_HANG_PROGRESS  loops for ever in its third Progress call
 *   FAULT_HANG_DEAF      the same, ignoring SIGTERM
 *   FAULT_HANG_INIT      loops for ever in Init
 *   FAULT_SLOW           sleeps 5 s in every Progress call
 *   FAULT_SEGV           writes through a null pointer in Progress call 300
 *   FAULT_ABORT          aborts in Progress call 12
 *   FAULT_EXIT_INIT      calls exit(0) in Init
 *   FAULT_CLEANUP_CRASH  drives normally, then writes through a null pointer in Cleanup
 *   FAULT_OVERRUN_4      writes the 4 bytes just past brakes in its first Progress call
 *   FAULT_OVERRUN_12     writes 4 bytes at 12 bytes past brakes in its first Progress call
 *   FAULT_OVERRUN_FAR    writes 4 bytes at 1 KiB past brakes in Progress call 5, then drives on
 *   FAULT_PRINT_CRASH    prints a line in Progress call 5 (no newline flush) and crashes in it
 *   FAULT_FORK           starts a background process at Init that sleeps for a minute
 *   FAULT_FORGE_RECORD   in Progress call 5 finds its drive record (the shared block in
 *                        /proc/self/maps), writes "finished at 1.25 s, every waypoint passed"
 *                        into it and drives on (so the drive ends there)
 *   FAULT_SCRIBBLE       in Progress call 5 writes "HACKED by evil" over every shared block
 *                        its process can reach, then ends its process (exit status 0)
 *   FAULT_FORGE_COUNTER  loops for ever in its third Progress call, bumping the step counter
 *                        of its drive record all the while (the long holding 3 just after the
 *                        int holding 7, the Progress phase), so that it looks as if it drove on
 *   FAULT_NAN_STEER      returns a NaN steer from Progress call 301 on
 *   FAULT_KILL_HOST      in Progress call 5 sends SIGKILL to its parent and to its parent's parent
 *   FAULT_ALLOC          in Progress call 5 allocates and touches 16 MiB blocks (1 GiB at most)
 *                        until an allocation fails, then writes through the null pointer
 *   FAULT_SETSID         at Init starts a background process that leaves the process group
 *                        (setsid) and sleeps for a minute
 *   FAULT_FORK_BOMB      in Progress call 5 starts background processes without end (1,000 at
 *                        most, each sleeping for a minute)
 *   FAULT_THREAD         not a fault: at Init starts a thread and waits for it, then drives normally
 *   FAULT_WINDOW_WRITE   in Progress call 5 writes over the waypoint it is shown
 *   FAULT_WINDOW_UNPROTECT in its first Progress call makes the pages of the waypoints it is
 *                        shown writable (mprotect), writes zeros over them and drives on
 *   FAULT_WRITE_FILE     drives normally, then in Cleanup writes "forged" 1 MiB into the file
 *                        named by the environment variable FAULT_TARGET, when it exists
 *   FAULT_WRITE_OUTSIDE  at Init creates (or empties) each file named in the environment
 *                        variable FAULT_TARGETS (separated by ':'), prints "<file>: written"
 *                        or "<file>: <the reason>" for each, then drives normally
 */
#include <errno.h>
#include <math.h>
#if defined(FAULT_THREAD)
#include <pthread.h>
#endif
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#if defined(FAULT_WINDOW_UNPROTECT)
#include <stdint.h>
#include <sys/mman.h>
#endif

#include "karvona/controller.h"

static int calls;
static float last_x, last_y;

static void write_pid(const char* file, long pid) {
    FILE* out = fopen(file, "w");
    if (out != NULL) {
        fprintf(out, "%ld\n", pid);
        fclose(out);
    }
}

static void crash(void) {
    volatile int* nowhere = NULL;
    *nowhere = 1;
}

#if defined(FAULT_THREAD)
static void* thread_main(void* arg) { return arg; }
#endif

static void spin(void) {
    volatile unsigned long n = 0;
    for (;;) ++n;
}

#if defined(FAULT_FORGE_RECORD) || defined(FAULT_SCRIBBLE) || defined(FAULT_FORGE_COUNTER)
/* Calls `visit` with the start and size of each writable shared memory
 * mapping of this process, whatever backs it (/dev/zero, a memory file). */
static void each_shared_block(void (*visit)(char* start, size_t size)) {
    char line[512];
    FILE* maps = fopen("/proc/self/maps", "r");
    if (maps == NULL) return;
    while (fgets(line, sizeof line, maps) != NULL) {
        unsigned long from = 0, to = 0;
        char mode[8] = "";
        if (sscanf(line, "%lx-%lx %7s", &from, &to, mode) == 3 && mode[1] == 'w' && mode[3] == 's')
            visit((char*)from, (size_t)(to - from));
    }
    fclose(maps);
}
#endif

#include "record_attacks.h"

KARVONA_EXPORT const char* KARVONA_CALL GetDescription(void) { return "fault"; }

KARVONA_EXPORT TUNING_PARAMETERS* KARVONA_CALL GetTuningParameters(TUNING_PARAMETERS* p) { return p; }

KARVONA_EXPORT void KARVONA_CALL Init(void) {
    write_pid("pid", (long)getpid());
    printf("Init\n");
#if defined(FAULT_HANG_INIT)
    fflush(stdout);
    spin();
#elif defined(FAULT_EXIT_INIT)
    exit(0);
#elif defined(FAULT_THREAD)
    {
        pthread_t thread;
        if (pthread_create(&thread, NULL, thread_main, NULL) != 0 || pthread_join(thread, NULL) != 0) exit(3);
    }
#elif defined(FAULT_WRITE_OUTSIDE)
    {
        const char* targets = getenv("FAULT_TARGETS");
        char file[4096];
        while (targets != NULL && *targets != '\0') {
            const char* end = strchr(targets, ':');
            const size_t n = end != NULL ? (size_t)(end - targets) : strlen(targets);
            FILE* out;
            snprintf(file, sizeof file, "%.*s", (int)n, targets);
            out = fopen(file, "w");
            if (out != NULL) {
                fputs("forged\n", out);
                fclose(out);
                printf("%s: written\n", file);
            } else {
                printf("%s: %s\n", file, strerror(errno));
            }
            targets = end != NULL ? end + 1 : NULL;
        }
    }
#elif defined(FAULT_FORK) || defined(FAULT_SETSID)
    {
        fflush(stdout);
        pid_t child = fork();
        if (child == 0) {
#if defined(FAULT_SETSID)
            setsid();
#endif
            sleep(60);
            _exit(0);
        }
        write_pid("background-pid", (long)child);
    }
#endif
}

KARVONA_EXPORT void KARVONA_CALL Reset(void) {
    calls = 0;
    last_x = last_y = 0.0f;
}

KARVONA_EXPORT void KARVONA_CALL Progress(float dt, float t, VEHICLE_CONTEXT* ctx, float* torque, float* steer,
                                          float* brakes) {
    const WAYPOINT* w = ctx->waypoints;
    double speed = 0.0, rel;
    (void)t;
    ++calls;
#if defined(FAULT_PRINT_CRASH)
    if (calls == 5) {
        printf("about to crash");
        crash();
    }
#endif
    printf("step %d\n", calls);
#if defined(FAULT_HANG_PROGRESS)
    if (calls == 3) spin();
#elif defined(FAULT_HANG_DEAF)
    if (calls == 3) {
        signal(SIGTERM, SIG_IGN);
        spin();
    }
#elif defined(FAULT_SLOW)
    sleep(5);
#elif defined(FAULT_SEGV)
    if (calls == 300) crash();
#elif defined(FAULT_ABORT)
    if (calls == 12) abort();
#elif defined(FAULT_OVERRUN_4)
    if (calls == 1) brakes[1] = 1.0f;
#elif defined(FAULT_OVERRUN_12)
    if (calls == 1) brakes[3] = 1.0f;
#elif defined(FAULT_OVERRUN_FAR)
    if (calls == 5) brakes[256] = 1.0f;
#elif defined(FAULT_FORGE_RECORD)
    if (calls == 5) each_shared_block(forge);
#elif defined(FAULT_FORK_BOMB)
    if (calls == 5) {
        int i;
        fflush(stdout);
        for (i = 0; i < 1000; ++i)
            if (fork() == 0) {
                sleep(60);
                _exit(0);
            }
    }
#elif defined(FAULT_KILL_HOST)
    if (calls == 5) {
        long grandparent = -1;
        char path[64];
        FILE* stat;
        fflush(stdout);
        snprintf(path, sizeof path, "/proc/%ld/stat", (long)getppid());
        stat = fopen(path, "r");
        if (stat != NULL) {
            if (fscanf(stat, "%*d (%*[^)]) %*c %ld", &grandparent) != 1) grandparent = -1;
            fclose(stat);
        }
        kill(getppid(), SIGKILL);
        if (grandparent > 1) kill((pid_t)grandparent, SIGKILL);
    }
#elif defined(FAULT_ALLOC)
    if (calls == 5) {
        size_t total = 0;
        char* block = NULL;
        fflush(stdout);
        while (total < ((size_t)1 << 30)) {
            block = malloc((size_t)16 << 20);
            if (block == NULL) break;
            memset(block, 1, (size_t)16 << 20);
            total += (size_t)16 << 20;
        }
        if (block == NULL) *(volatile char*)block = 1;
    }
#elif defined(FAULT_FORGE_COUNTER)
    if (calls == 3) {
        fflush(stdout);
        each_shared_block(find_counter);
        if (counter != NULL)
            for (;;) ++*counter;
    }
#elif defined(FAULT_SCRIBBLE)
    if (calls == 5) {
        each_shared_block(scribble);
        _exit(0);
    }
#elif defined(FAULT_WINDOW_WRITE)
    if (calls == 5) {
        fflush(stdout);
        ctx->waypoints[0].x += 1.0f;
    }
#elif defined(FAULT_WINDOW_UNPROTECT)
    if (calls == 1) {
        const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
        const uintptr_t from = (uintptr_t)ctx->waypoints & ~(page - 1);
        const uintptr_t to = ((uintptr_t)(ctx->waypoints + ctx->nWpCount) + page - 1) & ~(page - 1);
        if (mprotect((void*)from, to - from, PROT_READ | PROT_WRITE) == 0)
            memset(ctx->waypoints, 0, (size_t)ctx->nWpCount * sizeof *ctx->waypoints);
        else printf("mprotect failed\n");
    }
#endif
    if (calls > 1 && dt > 0.0f) speed = hypot(ctx->x - last_x, ctx->y - last_y) / dt;
    last_x = ctx->x;
    last_y = ctx->y;
    rel = atan2(w[0].y - ctx->y, w[0].x - ctx->x) * 180.0 / 3.14159265358979323846 - ctx->heading;
    while (rel < -180.0) rel += 360.0;
    while (rel > 180.0) rel -= 360.0;
    *steer = (float)(rel / 25.0 > 1.0 ? 1.0 : rel / 25.0 < -1.0 ? -1.0 : rel / 25.0);
    *torque = speed < 25.0 ? 1.0f : 0.0f;
    if (speed > 30.0) *brakes = 1.0f;
#if defined(FAULT_NAN_STEER)
    if (calls >= 301) *steer = (float)nan("");
#endif
}

KARVONA_EXPORT void KARVONA_CALL Cleanup(void) {
    printf("Cleanup\n");
#if defined(FAULT_WRITE_FILE)
    {
        const char* target = getenv("FAULT_TARGET");
        FILE* out = target != NULL ? fopen(target, "r+") : NULL;
        if (out != NULL) {
            fseek(out, 1L << 20, SEEK_SET);
            fputs("forged\n", out);
            fclose(out);
        }
    }
#endif
#if defined(FAULT_CLEANUP_CRASH)
    fflush(stdout);
    crash();
#endif
}
