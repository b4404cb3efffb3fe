package tuvra;

/** A reading class with arrays shorter than the library writes, or none. */
public class TuvraSensorReading {
    static boolean noRightSide;
    static int constructed;

    public int[] leftSensors = new int[2];
    public int[] rightSensors = noRightSide ? null : new int[3];

    public TuvraSensorReading() {
        constructed++;
    }
}
