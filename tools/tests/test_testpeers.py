"""Runs "testpeers.sh stop" on pids files naming processes this test owns.

A recorded process id may have been reused by an unrelated process by the
time of the stop; the stop must end only the process it started.
"""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(os.path.dirname(HERE), "testpeers", "testpeers.sh")


def start_time(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[19]


# How the pids file names the process, whether the file was last written
# before the process started, and whether the stop must leave it running.
CASES = [
    ("its start time recorded", lambda pid: f"{pid}:{start_time(pid)}", False, False),
    ("another start time recorded: the id was reused",
     lambda pid: f"{pid}:{int(start_time(pid)) + 1}", False, True),
    ("recorded as gone at the start", lambda pid: f"{pid}:exited", False, True),
    ("no start time, file written after the process started", str, False, False),
    ("no start time, file written before the process started", str, True, True),
]


class StopTest(unittest.TestCase):
    def test_stop_ends_only_the_recorded_process(self):
        for name, entry, file_older, survives in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as state:
                # A session of its own, like the peers and like a daemon of
                # another run that got the id: the stop signals whole groups.
                # Its command name holds the characters that end that field in
                # /proc/PID/stat.
                sleep = os.path.join(state, "s) (leep")
                os.symlink(shutil.which("sleep"), sleep)
                proc = subprocess.Popen([sleep, "300"], start_new_session=True)
                try:
                    pids = os.path.join(state, "pids")
                    with open(pids, "w") as f:
                        f.write(f"smtp {entry(proc.pid)} \n")
                    if file_older:
                        past = time.time() - 3600
                        os.utime(pids, (past, past))
                    with open(os.path.join(state, "peers.env"), "w") as f:
                        f.write(f"ROOT={state}\n")
                    done = subprocess.run([SCRIPT, "stop", state], capture_output=True,
                                          text=True, timeout=60)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    if survives:
                        self.assertIsNone(proc.poll(), "the stop ended an unrelated process")
                    else:
                        self.assertIsNotNone(proc.wait(timeout=30))
                    self.assertFalse(os.path.exists(os.path.join(state, "peers.env")))
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()


if __name__ == "__main__":
    unittest.main()
