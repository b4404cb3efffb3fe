import tuvra.Tuvra;

/** A robot program that a debugger attaches to: it drives, then waits for its input's end. */
public final class DebugTarget {
    static volatile int steps;

    private DebugTarget() {}

    static int poke() {
        return steps;
    }

    public static void main(String[] args) throws Exception {
        try (Tuvra robot = Tuvra.open()) {
            robot.setSpeed(10, -10);
            steps = 42;
            System.out.println("ready");
            // Each line of input calls poke, where a debugger may stop.
            int c;
            while ((c = System.in.read()) >= 0) {
                if (c == '\n') poke();
            }
        }
    }
}
