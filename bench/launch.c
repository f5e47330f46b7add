/* pdx_launch: runs one measured process for the benchmark and reports its
 * wall time and peak memory.  A child's peak resident memory counts what its
 * parent held when it forked, and the benchmark holds tens of MiB by the
 * time it starts the processes; this program, freshly executed, holds next
 * to nothing.
 *
 *   pdx_launch PROGRAM [ARG]...
 *
 * PROGRAM's standard output goes to /dev/null.  On standard output: the
 * seconds from the fork to the end of the wait, the peak resident memory in
 * KiB and the exit status (128 + the signal when killed).  Exits 0 when the
 * program could be started and waited for. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 2) {
        fputs("usage: pdx_launch PROGRAM [ARG]...\n", stderr);
        return 2;
    }
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execv(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 1;
    clock_gettime(CLOCK_MONOTONIC, &t1);
    const double seconds = (double)(t1.tv_sec - t0.tv_sec) + 1e-9 * (double)(t1.tv_nsec - t0.tv_nsec);
    printf("%.9f %ld %d\n", seconds, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return 0;
}
