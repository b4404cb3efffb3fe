package tuvra;

/** One row of sensor readings from the robot, split into its left and right side. */
public class TuvraSensorReading {
    /** Readings of the left side; the robot fills the first 8 (long range: the first 2). */
    public int[] leftSensors = new int[8];
    /** Readings of the right side; the robot fills the first 8 (long range: the first 2). */
    public int[] rightSensors = new int[8];

    /** An empty reading, filled in by the library. */
    public TuvraSensorReading() {}
}
