/* Preloaded into a process by the start-up benchmark: notes the monotonic time at which the
 * process is about to enter main (every library loaded and relocated) in the file named by
 * VANU_BENCH_MAIN_STAMP, then takes itself out of the environment so that the processes it starts
 * neither load it nor write the file. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

__attribute__((constructor)) static void note_main(void) {
    const char* path = getenv("VANU_BENCH_MAIN_STAMP");
    if (path) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        FILE* out = fopen(path, "w");
        if (out) {
            fprintf(out, "%lld %ld\n", (long long)now.tv_sec, now.tv_nsec);
            fclose(out);
        }
    }
    unsetenv("VANU_BENCH_MAIN_STAMP");
    unsetenv("LD_PRELOAD");
}
