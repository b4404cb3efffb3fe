package tuvra;

/**
 * A device of the robot or the camera head could not be opened, or did not do what a call asked
 * of it: the robot did not answer, answered something else, or the camera gave no frame.
 *
 * <p>It is unchecked: a robot program need not wrap every reading, and a failure it does not
 * catch ends the program, whose wheels the exit then stops. The message gives the reason, for
 * instance {@code robot command E: the exchange failed (status -3)} or {@code robot command N:
 * the reply "n,1,2,3\r\n" holds 3 of 16 values}.
 *
 * <pre>{@code
 * try {
 *     System.out.println("battery " + robot.getBatteryVoltage() + " mV");
 * } catch (TuvraException e) {
 *     System.out.println("no battery reading: " + e.getMessage());
 * }
 * }</pre>
 */
public class TuvraException extends RuntimeException {
    private static final long serialVersionUID = 2L;

    /** @param reason what failed, and why */
    public TuvraException(String reason) {
        super(reason);
    }
}
