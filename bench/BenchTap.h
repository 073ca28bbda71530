#pragma once

#include "bench/BenchCalls.h"
#include "bench/BenchPart.h"

// One exchange through `quillmark-cli tap` against the same exchange through
// a plain relay between the same ends (one poll, one read and one write per
// piece, nothing more), beside the same exchange made directly: the engine
// in front, the simulator behind, on loopback TCP and on pseudo-terminals.
// Then the tap's system calls per frame and direction, quiet, with its lines
// and with a capture, counted by strace attached to the running tap.
class CTapPart : public CBenchPart {
  public:
    void Measure() override;
    void PrintMethod() const override;
    void PrintRows() const override;
    void PrintDetail() const override;

    // Medians of one exchange on one kind of line, in microseconds.
    struct Times {
        double direct = 0;
        double relay = 0;
        double tap = 0;
    };

    // The tap's calls per frame.
    struct Calls {
        CallFigures quiet;
        CallFigures lines;
        CallFigures capture;
    };

  private:
    Times m_tcp;
    Times m_pty;
    Calls m_tcpCalls;
    Calls m_ptyCalls;
};
