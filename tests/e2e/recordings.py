"""Every recording the app sent for transcription decodes in the engine's own decoder
(`decodeAudioData`), as a transcription service that reads the container whole would need."""

DECODE = """
    const done = arguments[arguments.length - 1];
    const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
    const context = new AudioContext();
    context.decodeAudioData(bytes.buffer).then(
      (buffer) => done({ seconds: buffer.duration }),
      (error) => done({ error: String(error) }),
    ).finally(() => context.close());"""


def decoded(app, audio_base64):
    """{seconds} of the decoded audio, or {error}."""
    return app.run_async(DECODE, audio_base64)


def assert_recordings_decode(app, stand_in, at_least=1):
    """Checks every recording the stand-in received so far; returns their lengths in seconds."""
    recordings = stand_in.control("recordings")["recordings"]
    assert len(recordings) >= at_least, "%d recordings sent" % len(recordings)
    results = [decoded(app, r["audio"]) for r in recordings]
    assert all("seconds" in r and r["seconds"] > 0 for r in results), results
    return [r["seconds"] for r in results]
