#pragma once

#include <cstddef>
#include <cstdint>

// Level metering of 16-bit samples on the recorder's dB scale.
class AudioLevelMeter {
public:
    static constexpr float floorDecibels = -120.0f;

    // Adds samples to the current measuring period.
    void add(const std::int16_t* samples, std::size_t count);
    // Ends the period: its RMS and peak become the readings; a period without
    // samples reads as the floor.
    void update();

    float averagePower() const { return m_average; }
    float peakPower() const { return m_peak; }

    static float decibels(double amplitude);

private:
    double m_sumSquares = 0;
    double m_peakAmplitude = 0;
    std::size_t m_count = 0;
    float m_average = floorDecibels;
    float m_peak = floorDecibels;
};
