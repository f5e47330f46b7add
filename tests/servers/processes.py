"""What the tests that start servers share: commands with a time limit, and
a server process that runs as the test's child (as nobody when the test
runs as root), ends with it and is stopped also on a failure."""
import os
import shutil
import signal
import subprocess
import time

STEP_SECONDS = 60


def run(args, **kwargs):
    return subprocess.run(args, timeout=STEP_SECONDS, capture_output=True, **kwargs)


def checked(args, **kwargs):
    r = run(args, **kwargs)
    if r.returncode != 0:
        raise AssertionError(f"{args[0]} failed ({r.returncode}): {r.stderr.decode(errors='replace')[-2000:]}")
    return r


def unprivileged():
    """The command prefix that runs a server as nobody when we are root."""
    if os.geteuid() != 0:
        return []
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


def spawn_server(argv, log_path):
    """The server as our child, sent SIGTERM should we die first."""
    log = open(log_path, "wb")
    if os.geteuid() == 0:
        # setpriv sets the signal after its change of user, which clears it.
        return subprocess.Popen(unprivileged() + ["--pdeathsig", "TERM"] + argv, stdout=log, stderr=log)
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    pr_set_pdeathsig = 1
    return subprocess.Popen(argv, stdout=log, stderr=log,
                            preexec_fn=lambda: libc.prctl(pr_set_pdeathsig, signal.SIGTERM))


def wait_until_ready(process, client, log_path):
    deadline = time.monotonic() + 30
    while run(client).returncode != 0:
        if process.poll() is not None or time.monotonic() > deadline:
            raise AssertionError(f"{os.path.basename(client[0])}: the server did not start: "
                                 + open(log_path, errors="replace").read()[-2000:])
        time.sleep(0.2)


def stop_server(process, signum):
    if process is None:
        return
    process.send_signal(signum)
    try:
        process.wait(30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def give_to_server(path):
    if os.geteuid() == 0:
        shutil.chown(path, "nobody", "nogroup")
