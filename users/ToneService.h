#pragma once
// A short tone (the desk reader's beep after each card). The program's sound service offers
// it through the application's service table; without one the tone is only logged.
class ToneService {
public:
    virtual ~ToneService() = default;
    virtual void Beep(int frequencyHz, int durationMs) = 0;
};
