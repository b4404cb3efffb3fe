package tuvra;

/**
 * The time a robot program can pace itself by: on the robot, and on a PC in real time, the
 * machine's monotonic clock ({@link System#nanoTime()}, {@link Thread#sleep(long)}); on a PC in
 * the simulation's deterministic time, the simulated world's time, which a {@link #sleep(long)}
 * moves on by exactly its length. A program that reads and sleeps by this clock (a control loop
 * at a steady rate, "turn for two seconds") then runs the same in both, and its deterministic runs
 * repeat exactly; with {@code System.nanoTime()} and {@code Thread.sleep} the deterministic world
 * would not move while it sleeps.
 *
 * <pre>{@code
 * long next = Clock.nanoTime();
 * while (running) {
 *     step();                                   // read the sensors, set the speeds
 *     next += 50000000L;                        // 20 steps a second
 *     Clock.sleep(Math.max(0, (next - Clock.nanoTime()) / 1000000));
 * }
 * }</pre>
 *
 * <p>Its readings, like {@link System#nanoTime()}'s, mean something only against each other: in
 * deterministic time they count from the start of the world (0), and a new world started by the
 * simulation's test API starts them again. Any thread may use it; in deterministic time a sleep
 * moves the one world on for every thread.
 *
 * <p>A recording (TUVRA_RECORD) holds every reading of this clock and every sleep's wake-up, so
 * that a replay gives the program the recorded times: it decides by time as it did, and a sleep
 * returns as soon as the replay's pace allows.
 */
public final class Clock {
    /** How much of the world's time one step of a deterministic sleep lets pass at most. */
    private static final long SLEEP_STEP_MILLIS = 1000;

    private Clock() {}

    /**
     * The time now, in nanoseconds.
     *
     * @return the world's time in deterministic time, the recorded time in a replay, else the
     *     machine's monotonic clock, that of {@link System#nanoTime()}
     */
    public static long nanoTime() {
        NativeLibrary.load();
        return now();
    }

    /**
     * The time now, in whole milliseconds: {@link #nanoTime()} / 1000000. Not the time of day.
     *
     * @return milliseconds on the clock of {@link #nanoTime()}
     */
    public static long millis() {
        return nanoTime() / 1000000;
    }

    /**
     * Sleeps for this long: in deterministic time the world moves on by exactly as much (and the
     * call takes as long as simulating it does), else {@link Thread#sleep(long)}.
     *
     * @param millis how long, 0 or more milliseconds
     * @throws InterruptedException when the thread is interrupted (in deterministic time, seen
     *     at each second of the world's time that the sleep lets pass)
     * @throws IllegalArgumentException when {@code millis} is negative
     */
    public static void sleep(long millis) throws InterruptedException {
        if (millis < 0) {
            throw new IllegalArgumentException("cannot sleep " + millis + " ms");
        }
        NativeLibrary.load();
        // In steps, so that no call holds the simulated board for long (a shutdown hook that stops
        // the wheels needs it) and an interrupt is seen.
        long left = millis;
        while (left > 0) {
            if (Thread.interrupted()) {
                throw new InterruptedException();
            }
            long step = Math.min(left, SLEEP_STEP_MILLIS);
            if (!worldSleep(step * 1000)) {
                Thread.sleep(left);
                break;
            }
            left -= step;
        }
        // One call however it slept, so that a replay meets the same calls in either time.
        if (millis > 0) {
            woke(millis);
        }
    }

    /** The clock in nanoseconds: the world's, a replay's, or the machine's; recorded. */
    static native long now();

    /**
     * Lets the world's time pass in deterministic time (a replay: none); false (and nothing
     * done) otherwise.
     */
    static native boolean worldSleep(long micros);

    /** A sleep ended: records its wake-up, which a replay paces and answers. */
    static native void woke(long millis);
}
