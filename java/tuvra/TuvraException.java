package tuvra;

/** A device of the robot or the camera head could not be opened. */
public class TuvraException extends Exception {
    private static final long serialVersionUID = 1L;

    /** @param message what could not be opened */
    public TuvraException(String message) {
        super(message);
    }
}
