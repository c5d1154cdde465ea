# SPDX-License-Identifier: MIT
"""A throwaway PostgreSQL cluster for the page's tests, as the C++ tests'
(tests/support/pg_cluster.cpp) makes one: initdb and pg_ctl in a temporary
folder of its own, on a free loopback port, stopped and removed at the end;
never a service of the machine. As root the server runs as the postgres user."""
import glob
import os
import shutil
import socket
import subprocess
import tempfile


def server_bin():
    for folder in sorted(glob.glob("/usr/lib/postgresql/*/bin"), reverse=True):
        if os.access(os.path.join(folder, "initdb"), os.X_OK) and os.access(os.path.join(folder, "pg_ctl"), os.X_OK):
            return folder
    return None


def unavailable():
    """Why no cluster can be had here, or None."""
    if server_bin() is None:
        return "no PostgreSQL server here (/usr/lib/postgresql/*/bin/initdb): install Debian's postgresql"
    if os.geteuid() == 0 and subprocess.run(["id", "postgres"], capture_output=True).returncode != 0:
        return "running as root, and there is no postgres user to run the server as"
    return None


class PgCluster:
    def __enter__(self):
        self.bin = server_bin()
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            self.port = probe.getsockname()[1]
        self.folder = tempfile.mkdtemp(prefix="tavex-pg-")
        if os.geteuid() == 0:
            shutil.chown(self.folder, "postgres", "postgres")
        self._run([os.path.join(self.bin, "initdb"), "-D", self.data(), "-U", "postgres", "-A", "trust", "--no-sync",
                   "-E", "UTF8"])
        options = "-c listen_addresses=127.0.0.1 -c port=%d -c unix_socket_directories=%s -c fsync=off" % (
            self.port, self.folder)
        self._run([os.path.join(self.bin, "pg_ctl"), "-D", self.data(), "-l", os.path.join(self.folder, "server.log"),
                   "-w", "-t", "60", "-o", options, "start"])
        return self

    def __exit__(self, *exception):
        self._run([os.path.join(self.bin, "pg_ctl"), "-D", self.data(), "-m", "fast", "-w", "stop"], check=False)
        shutil.rmtree(self.folder, ignore_errors=True)

    def data(self):
        return os.path.join(self.folder, "data")

    def uri(self):
        return "postgresql://postgres@127.0.0.1:%d/postgres" % self.port

    @staticmethod
    def _run(command, check=True):
        if os.geteuid() == 0:
            command = ["runuser", "-u", "postgres", "--"] + command
        subprocess.run(command, check=check, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
