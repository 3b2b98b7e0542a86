#pragma once

// One lookup of the default sound output, done ahead of the first recording. It never
// opens an input. Blocks for at most its own deadline; callable from any thread.
class AudioOutputProbe {
public:
    virtual ~AudioOutputProbe() = default;
    virtual bool findDefaultOutput() = 0;
};
