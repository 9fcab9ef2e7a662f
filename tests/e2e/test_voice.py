#!/usr/bin/env python3
"""Voice input and output in the real app, on a private PulseAudio server whose pipe source is the
microphone: the test speaks into it, the page records it, and the recording is real audio of the
length spoken."""
import base64
import os
import time

from merrowin_e2e import main, sign_in
from pulse_microphone import use_pulse_microphone
from recordings import assert_recordings_decode

# Started before the app (which main() starts) so that it records from this server. Without a
# display this file re-runs itself in a desktop session first, and starts the server there.
microphone = use_pulse_microphone() if os.environ.get("DISPLAY") else None


# Opening the microphone and speaking wait on the audio server and the speech stand-in.
AUDIO_S = 60


def page_run(app, body, timeout=AUDIO_S):
    """The value the async function `body` returns in the page."""
    return app.page_value("(async () => { %s })()" % body, timeout=timeout)


def test_recording_reaches_transcription(app):
    app.switch_to("main")
    sign_in(app)
    app.page_value("pages.voice.openMicrophone()", timeout=AUDIO_S)
    assert app.page_value("pages.voice.microphoneReady()") is True
    # The main window opens the microphone when it starts and keeps it open; the engine's capture
    # takes a moment to run after the first open.
    time.sleep(2)
    page_run(app, """window.__levels = [];
        await pages.listenAppEvent("merrowin:audio", (m) => window.__levels.push(m.payload.level));""")
    app.page_value("pages.voice.startRecorder()")
    microphone.say("hello merrowin, what is on my screen", 3)
    time.sleep(3)
    # The meter listens to a clone of the recorded track: it hears the speech.
    assert max(app.page_value("window.__levels")) > 0.01, app.page_value("window.__levels")[-20:]
    sent = page_run(app, """
        const blob = await pages.voice.stopRecorder();
        const text = await pages.backend.transcribeAudio(blob);
        return { type: blob.type, size: blob.size, text };""")
    assert sent["type"].startswith("audio/mp4"), sent
    assert sent["text"], sent
    request = app.stand_in.wait_request("/api/merrowin/transcribe")
    assert request["body"]["mimeType"] == sent["type"], request
    # The recording reached the stand-in whole.
    assert len(base64.b64decode(request["body"]["audio"])) == sent["size"], sent
    # AAC at the engine's rate is about 16-25 KB a second. A loaded machine drops some of the
    # microphone's audio before the recorder sees it, so only a floor is checked here.
    assert 30000 < sent["size"] < 200000, sent
    # The container is whole: the engine decodes it to the three seconds spoken and the 1.2 s
    # the recording runs on after the stop (less the fragment the recorder may drop then).
    seconds = assert_recordings_decode(app, app.stand_in)
    assert 2 < seconds[-1] < 8, seconds
    assert app.page_value("pages.voice.stopRecorder().then((b) => b.size)") == 0


def test_hosted_speech_plays_and_ends_once(app):
    app.switch_to("main")
    app.listen("tts-done")
    app.page_value('pages.voice.speakHosted("The first sentence of the answer is here. '
                   'And a second sentence follows it.", "nova")', timeout=90)
    spoken = [r["body"]["text"] for r in app.stand_in.requests("/api/ai/chat-tts")]
    assert spoken == ["The first sentence of the answer is here.", "And a second sentence follows it."], spoken
    time.sleep(1)
    assert len(app.received("tts-done")) == 1, app.received("tts-done")
    # Stopped half way: the call returns and no "tts-done" follows.
    page_run(app, """
        const speaking = pages.voice.speakHosted("One more answer to stop. It has a second sentence too.", "nova");
        await new Promise((r) => setTimeout(r, 300));
        pages.voice.stopHostedSpeech();
        await speaking;""", timeout=90)
    time.sleep(1)
    assert len(app.received("tts-done")) == 1, app.received("tts-done")


PRE_ROLL_LEVEL = """
    const pcm = pages.voice.takePreRoll(%d);
    let sum = 0;
    for (const s of pcm) sum += s * s;
    return { length: pcm.length, rms: Math.sqrt(sum / Math.max(1, pcm.length)) };"""


def test_pre_roll_keeps_the_last_moments(app):
    app.switch_to("main")
    app.page_value("pages.voice.startPreRoll()")
    microphone.say("one two three four five six seven eight nine ten", 4)
    time.sleep(3)
    spoken = page_run(app, PRE_ROLL_LEVEL % 1800)
    assert spoken["length"] == 28800, spoken
    assert spoken["rms"] > 300, spoken
    # Silence once the phrase is over: the pipe source is heard, not a generated test tone.
    time.sleep(3)
    quiet = page_run(app, PRE_ROLL_LEVEL % 1000)
    assert quiet["length"] == 16000 and quiet["rms"] < 30, quiet
    app.page_value("pages.voice.stopPreRoll()")
    assert app.page_value("pages.voice.takePreRoll(1800).length") == 0
    # The bundled worklet ran; the script-processor fall-back was not needed.
    assert "[preroll]" not in app.app_console(), app.app_console()[-2000:]


if __name__ == "__main__":
    main([test_recording_reaches_transcription, test_hosted_speech_plays_and_ends_once,
          test_pre_roll_keeps_the_last_moments], stand_in=True)
