#pragma once

#include <cstdint>

// The marks a tty puts into what it receives while it checks parity with
// PARMRK: a byte received with an error (parity or framing; a break is a
// marked 0x00) arrives as 0xFF 0x00 byte, a real 0xFF as 0xFF 0xFF. Strips
// them from one received chunk after another; a mark may be split between
// chunks.
class ParityMarks
{
public:
    // Calls take(byte, marked) for every byte received, in order.
    template<typename Take> void strip(const char *data, int count, Take &&take)
    {
        for (int i = 0; i < count; ++i) {
            const char c = data[i];
            const auto u = static_cast<unsigned char>(c);
            switch (m_state) {
            case State::Plain:
                if (u == 0xFF)
                    m_state = State::AfterFF;
                else
                    take(c, false);
                break;
            case State::AfterFF:
                // 0xFF 0xFF is a real 0xFF; 0xFF 0x00 opens a mark.
                m_state = u == 0x00 ? State::Marked : State::Plain;
                if (u != 0x00)
                    take(c, false);
                break;
            case State::Marked:
                m_state = State::Plain;
                take(c, true);
                break;
            }
        }
    }
    // Forgets a mark begun in bytes that were discarded.
    void reset() { m_state = State::Plain; }

private:
    enum class State : uint8_t { Plain, AfterFF, Marked };
    State m_state = State::Plain;
};
