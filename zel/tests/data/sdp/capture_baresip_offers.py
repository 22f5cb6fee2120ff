#!/usr/bin/env python3
"""Captures the SDP offers of baresip (Debian) as test data for the zel_sdp tests.

baresip calls a SIPp UAS on 127.0.0.1 three times: with SDES keys (srtp module), with DTLS-SRTP
(dtls_srtp module) and with ICE (ice module). SIPp records every message with -trace_msg; the body
of the INVITE is written to baresip-<mode>.sdp beside this script. Run it again after a baresip
upgrade; the tests read only the committed files.
"""
import os, re, shutil, signal, socket, subprocess, sys, tempfile, time

HERE = os.path.dirname(os.path.abspath(__file__))
MODES = {
    "srtp": ";mediaenc=srtp-mand",
    "dtls-srtp": ";mediaenc=dtls_srtp",
    "ice": ";medianat=ice",
}


def free_port(kind):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def config(sip_port, rtp_base):
    return f"""poll_method epoll
sip_listen 127.0.0.1:{sip_port}
net_interface 127.0.0.1
dns_server 127.0.0.1:53
audio_player aubridge,alice
audio_source ausine,440
ausrc_srate 48000
ausrc_channels 2
audio_alert aubridge,alice-alert
video_source fakevideo,nil
video_display fakevideo,nil
rtp_ports {rtp_base}-{rtp_base + 99}
module_path /usr/lib/baresip/modules
module opus.so
module g722.so
module g711.so
module vp8.so
module fakevideo.so
module aubridge.so
module ausine.so
module srtp.so
module dtls_srtp.so
module stun.so
module ice.so
module_tmp account.so
module_app menu.so
"""


def capture(mode, params, work):
    home = os.path.join(work, mode)
    os.makedirs(home)
    sip_port, uas_port = free_port(socket.SOCK_DGRAM), free_port(socket.SOCK_DGRAM)
    with open(os.path.join(home, "config"), "w") as f:
        f.write(config(sip_port, 22000))
    with open(os.path.join(home, "accounts"), "w") as f:
        f.write(f"<sip:alice@127.0.0.1;transport=udp>;regint=0{params}\n")
    trace = os.path.join(home, "uas_messages.log")
    uas = subprocess.Popen(["sipp", "-sn", "uas", "-i", "127.0.0.1", "-p", str(uas_port), "-m", "1", "-nostdin",
                            "-trace_msg", "-message_file", trace], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, cwd=home)
    time.sleep(0.5)
    ua = subprocess.Popen(["baresip", "-4", "-f", home, "-t", "4", "-e", f"/dial sip:uas@127.0.0.1:{uas_port}"],
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    body = None
    deadline = time.time() + 6
    while time.time() < deadline and body is None:
        time.sleep(0.2)
        if os.path.exists(trace):
            text = open(trace, encoding="latin-1").read()
            m = re.search(r"INVITE sip:.*?\r?\n\r?\n(v=0.*?)(?=\r?\n\r?\n|\Z|-{10})", text, re.S)
            if m:
                body = m.group(1)
    ua.send_signal(signal.SIGTERM)
    ua.wait(timeout=10)
    if uas.poll() is None:
        uas.terminate()
        try:
            uas.wait(timeout=5)
        except subprocess.TimeoutExpired:
            uas.kill()
    if body is None:
        sys.exit(f"no INVITE captured for {mode}")
    lines = [l.rstrip("\r") for l in body.split("\n") if l.strip()]
    with open(os.path.join(HERE, f"baresip-{mode}.sdp"), "w", newline="") as f:
        f.write("".join(l + "\r\n" for l in lines))
    print(f"baresip-{mode}.sdp: {len(lines)} lines")


def main():
    work = tempfile.mkdtemp(prefix="baresip-offers-")
    try:
        for mode, params in MODES.items():
            capture(mode, params, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
