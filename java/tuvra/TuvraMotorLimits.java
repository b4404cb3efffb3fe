package tuvra;

/**
 * The two ends of a camera-head motor's travel, as its limit search found them, in motor counts.
 *
 * <pre>{@code
 * TuvraMotorLimits pan = head.panLimits();
 * System.out.println("pan travel " + pan.min + " to " + pan.max + " counts");
 * }</pre>
 *
 * <p>A pan count c is the angle c / 6.11 + 90 degrees, a tilt count c the angle c / -5.8 - 30
 * degrees, each rounded down.
 */
public class TuvraMotorLimits {
    /** The lower end, in motor counts. */
    public int min;
    /** The upper end, in motor counts. */
    public int max;

    /** Limits of 0 and 0, filled in by the library. */
    public TuvraMotorLimits() {}

    @Override
    public String toString() {
        return "[" + min + ", " + max + "]";
    }
}
