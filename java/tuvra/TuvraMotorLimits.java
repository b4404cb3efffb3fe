package tuvra;

/** The range a camera-head motor found by its limit search, in motor counts. */
public class TuvraMotorLimits {
    /** The lower limit, in motor counts. */
    public int min;
    /** The upper limit, in motor counts. */
    public int max;

    /** Limits of 0 and 0, filled in by the library. */
    public TuvraMotorLimits() {}

    @Override
    public String toString() {
        return "[" + min + ", " + max + "]";
    }
}
