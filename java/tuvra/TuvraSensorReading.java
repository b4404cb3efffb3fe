package tuvra;

import java.util.Arrays;

/**
 * One row of sensor readings from the robot, split into its left and right side.
 *
 * <pre>{@code
 * TuvraSensorReading far = robot.readLongRangeSensors();
 * int nearestLeft = Math.max(far.leftSensors[0], far.leftSensors[1]);
 * }</pre>
 *
 * <p>From {@link Tuvra}: 8 readings a side for the proximity and ambient-light sensors, 2 for the
 * long-range sensors, in the robot's units. Objects are not shared: each reading is new.
 */
public class TuvraSensorReading {
    /** Readings of the left side. */
    public int[] leftSensors = new int[8];
    /** Readings of the right side. */
    public int[] rightSensors = new int[8];

    /** A reading of 8 zeros a side, for the library to fill in. */
    public TuvraSensorReading() {}

    TuvraSensorReading(int[] left, int[] right) {
        leftSensors = left;
        rightSensors = right;
    }

    @Override
    public String toString() {
        return "left " + Arrays.toString(leftSensors) + " right " + Arrays.toString(rightSensors);
    }
}
