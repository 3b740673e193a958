"""Runs a command in an X session of its own, as a desktop gives one.

    x11_session.py COMMAND [ARGS...]

The X server is Xorg with its dummy video driver, whose screen changes size
through RandR as a real monitor's does (modes 1280x900 and 800x600, started
at 1280x900); openbox manages the windows and frames them, so a window's
frame is what a person sees; trayer is the status area (a panel's system
tray) that status-area icons go to. COMMAND runs with DISPLAY set and its exit
status is this script's. Without root (Xorg with a configuration file of
its own needs it) or without Xorg, its dummy driver, openbox, trayer or
xrandr, it exits 77, a skip.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
START_TIMEOUT = 30.0

CONFIG = """
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 32768
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
  Modeline "1280x900" 97.75 1280 1344 1472 1664 900 903 913 940
  Modeline "800x600" 38.25 800 832 912 1024 600 603 607 624
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1280x900" "800x600"
    Virtual 1280 900
  EndSubSection
EndSection
"""


def wait_for(what, check):
    deadline = time.monotonic() + START_TIMEOUT
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.05)
    raise RuntimeError(what + " did not start")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    if os.geteuid() != 0:
        print("x11_session: skipped: Xorg with a configuration of its own needs root")
        return SKIP
    for tool in ("Xorg", "openbox", "trayer", "xrandr", "xprop"):
        if shutil.which(tool) is None:
            print("x11_session: skipped: no " + tool)
            return SKIP
    if not os.path.exists("/usr/lib/xorg/modules/drivers/dummy_drv.so"):
        print("x11_session: skipped: no dummy video driver for Xorg")
        return SKIP
    folder = tempfile.mkdtemp(prefix="x11-session-")
    config = os.path.join(folder, "xorg.conf")
    with open(config, "w") as f:
        f.write(CONFIG)
    read, write = os.pipe()
    server = subprocess.Popen(
        ["Xorg", "-displayfd", str(write), "-config", config, "-noreset", "-nolisten", "tcp",
         "-novtswitch", "-sharevts", "-logfile", os.path.join(folder, "xorg.log")],
        pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    manager = None
    tray = None
    try:
        with os.fdopen(read) as stream:
            display = stream.readline().strip()
        if not display:
            raise RuntimeError("Xorg did not start (see " + folder + "/xorg.log)")
        env = dict(os.environ, DISPLAY=":" + display)
        env.pop("QT_QPA_PLATFORM", None)
        manager = subprocess.Popen(["openbox", "--sm-disable"], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The window manager is there once it names itself on the root window.
        wait_for("openbox", lambda: "window id" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True,
            text=True).stdout)
        tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype",
                                 "request", "--height", "24"], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return subprocess.run(sys.argv[1:], env=env).returncode
    finally:
        for process in (tray, manager, server):
            if process is not None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
