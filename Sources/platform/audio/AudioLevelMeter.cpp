/*
 * Gathers the sum of squares and the largest magnitude over any number of add calls; update turns
 * them into decibel readings and clears them for the next period.
 */
#include "platform/audio/AudioLevelMeter.h"

#include <algorithm>
#include <cmath>

void AudioLevelMeter::add(const std::int16_t* samples, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        // Widening to double first lets -32768 become -1.0, whose magnitude a 16-bit sample could
        // not hold.
        const double s = samples[i] / 32768.0;
        m_sumSquares += s * s;
        m_peakAmplitude = std::max(m_peakAmplitude, std::abs(s));
    }
    m_count += count;
}

void AudioLevelMeter::update()
{
    m_average = m_count == 0 ? floorDecibels : decibels(std::sqrt(m_sumSquares / double(m_count)));
    m_peak = m_count == 0 ? floorDecibels : decibels(m_peakAmplitude);
    m_sumSquares = 0;
    m_peakAmplitude = 0;
    m_count = 0;
}

float AudioLevelMeter::decibels(double amplitude)
{
    if (amplitude <= 0)
        return floorDecibels;
    // An amplitude of 0.5 reads about -6.02 dB.
    return std::max(floorDecibels, float(20.0 * std::log10(amplitude)));
}
