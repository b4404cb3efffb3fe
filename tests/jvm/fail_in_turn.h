// Every board call that one call of a native makes fails in turn, on the
// simulated board.
#ifndef JTUVRA_TESTS_FAIL_IN_TURN_H
#define JTUVRA_TESTS_FAIL_IN_TURN_H

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "sim_control.h"

// run makes the call and checks what came of it: first with no fault, to
// count the board calls it makes, then once for each of them, that one
// failing with value (failing says which). prepare, when given, comes
// before every run. Returns the number of faults injected.
inline size_t failEachCallInTurn(int value,
                                 const std::function<void(std::optional<size_t> failing)>& run,
                                 const std::function<void()>& prepare = nullptr) {
    if (prepare) prepare();
    vurobot_sim::clearCalls();
    run(std::nullopt);
    const size_t calls = vurobot_sim::calls().size();
    EXPECT_GT(calls, 0u) << "the call makes no board call";
    for (size_t failing = 0; failing < calls; ++failing) {
        if (prepare) prepare();
        vurobot_sim::failCall(static_cast<int>(failing), value);
        SCOPED_TRACE("board call " + std::to_string(failing) + " fails");
        run(failing);
    }
    return calls;
}

#endif
