package tuvra;

/**
 * The pan-tilt camera head, its webcam and spot tracking.
 *
 * <p>Angles are whole degrees: pan 90 and tilt -30 are the head's centre position. Call {@link
 * #open()} before moving the head; {@link #getImage()} and {@link #getSpotPosition(boolean)} need
 * no opening. Use one thread at a time.
 */
public final class VuroCamera {
    /** Frame width in pixels. */
    public static final int WIDTH = 352;
    /** Frame height in pixels. */
    public static final int HEIGHT = 288;

    private static boolean headOpen;

    private VuroCamera() {}

    /**
     * Opens and configures the head's two motor controllers.
     *
     * @throws TuvraException when the board or a controller could not be opened
     */
    public static synchronized void open() throws TuvraException {
        NativeLibrary.load();
        headOpen = initialiseMotors() == 0;
        if (!headOpen) {
            throw new TuvraException("cannot open the camera head's motor controllers");
        }
    }

    private static void requireOpen() {
        if (!headOpen) {
            throw new IllegalStateException("the camera head is not open: call VuroCamera.open()");
        }
    }

    /** Turns the head at these speeds, in the controllers' units. */
    public static void turn(int panSpeed, int tiltSpeed) {
        requireOpen();
        setSpeed(panSpeed, tiltSpeed);
    }

    /** Moves the head to these angles in degrees. */
    public static void moveTo(int panDegrees, int tiltDegrees) {
        requireOpen();
        setMotorPosition(panDegrees, tiltDegrees);
    }

    /** The pan angle in degrees. */
    public static int panAngle() {
        requireOpen();
        return getPanMotorPosition();
    }

    /** The tilt angle in degrees. */
    public static int tiltAngle() {
        requireOpen();
        return getTiltMotorPosition();
    }

    /** Runs the pan motor's limit search; null when the JVM could not make the result. */
    public static TuvraMotorLimits panLimits() {
        requireOpen();
        return getPanMotorLimits();
    }

    /** Runs the tilt motor's limit search; null when the JVM could not make the result. */
    public static TuvraMotorLimits tiltLimits() {
        requireOpen();
        return getTiltMotorLimits();
    }

    /** Whether the pan motor is blocked. */
    public static boolean panBlocked() {
        requireOpen();
        return isPanMotorBlocked();
    }

    /** Whether the tilt motor is blocked. */
    public static boolean tiltBlocked() {
        requireOpen();
        return isTiltMotorBlocked();
    }

    /**
     * Grabs a fresh frame.
     *
     * @return {@link #WIDTH} x {@link #HEIGHT} pixels row after row, each 0x00RRGGBB; null when no
     *     frame could be grabbed
     */
    public static int[] grab() {
        NativeLibrary.load();
        return getImage();
    }

    /**
     * Opens a stream of frames at the camera's rate; close it to release the camera.
     *
     * @throws TuvraException when the camera could not be opened
     * @throws IllegalStateException when a stream is open already
     */
    public static FrameStream stream() throws TuvraException {
        return FrameStream.open();
    }

    /**
     * Finds the largest red (or green) spot of more than 300 pixels in a fresh frame.
     *
     * @param red true for red, false for green
     * @return the spot's centre (x the column, y the row), or null when there is no such spot or
     *     no frame
     */
    public static java.awt.Point findSpot(boolean red) {
        NativeLibrary.load();
        return getSpotPosition(red);
    }

    /**
     * Finds the largest red (or green) spot of more than 300 pixels in a frame from {@link
     * #grab()}.
     *
     * @return the spot's centre, or null when there is none or the frame is not {@link #WIDTH} x
     *     {@link #HEIGHT} pixels
     */
    public static java.awt.Point findSpot(int[] frame, boolean red) {
        NativeLibrary.load();
        return findSpotIn(frame, red);
    }

    /**
     * Writes a PNG of what spot tracking sees in a frame: the pixels of the colour tinted magenta,
     * each blob large enough to be a spot outlined in cyan, and the spot's centre crossed in white.
     *
     * @throws IllegalArgumentException when the frame is not {@link #WIDTH} x {@link #HEIGHT}
     * @throws java.io.IOException when the file cannot be written
     */
    public static void writeSpotPicture(int[] frame, boolean red, java.nio.file.Path png)
            throws java.io.IOException {
        NativeLibrary.load();
        int[] picture = spotPicture(frame, red);
        if (picture == null) {
            throw new IllegalArgumentException("not a " + WIDTH + " x " + HEIGHT + " frame");
        }
        java.awt.image.BufferedImage image =
                new java.awt.image.BufferedImage(WIDTH, HEIGHT, java.awt.image.BufferedImage.TYPE_INT_RGB);
        image.setRGB(0, 0, WIDTH, HEIGHT, picture, 0, WIDTH);
        if (!javax.imageio.ImageIO.write(image, "png", png.toFile())) {
            throw new java.io.IOException("no PNG writer");
        }
    }

    static native int initialiseMotors();

    static native void setSpeed(int pan, int tilt);

    static native void setMotorPosition(int pan, int tilt);

    static native int getPanMotorPosition();

    static native int getTiltMotorPosition();

    static native TuvraMotorLimits getPanMotorLimits();

    static native TuvraMotorLimits getTiltMotorLimits();

    static native boolean isPanMotorBlocked();

    static native boolean isTiltMotorBlocked();

    static native int[] getImage();

    static native java.awt.Point getSpotPosition(boolean red);

    static native java.awt.Point findSpotIn(int[] frame, boolean red);

    static native int[] spotPicture(int[] frame, boolean red);
}
