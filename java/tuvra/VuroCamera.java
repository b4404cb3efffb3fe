package tuvra;

import java.awt.Point;
import java.awt.image.BufferedImage;
import java.awt.image.DataBufferInt;
import java.awt.image.DirectColorModel;
import java.awt.image.Raster;
import java.awt.image.WritableRaster;

/**
 * The pan-tilt camera head, its webcam and spot tracking.
 *
 * <pre>{@code
 * try (VuroCamera head = VuroCamera.open()) {
 *     head.moveTo(90, -30);                    // straight ahead
 *     Point spot = VuroCamera.findSpot(true);  // the red spot in a fresh frame, or null
 *     if (spot != null) {
 *         System.out.println("red spot at column " + spot.x + ", row " + spot.y);
 *     }
 * }   // close() stops the head
 * }</pre>
 *
 * <p><b>The head</b> is an object: {@link #open()} opens and configures its two motor
 * controllers, {@link #close()} stops them. Angles are whole degrees: pan 90 and tilt -30 are the
 * centre, a larger pan angle turns the head to the left and a larger tilt angle up. The head's
 * calls cannot fail once it is open: the motor controllers report no failure the library could
 * pass on. After {@link #close()} they throw {@link IllegalStateException}. Until it is closed a shutdown hook stops the head when the
 * JVM exits (normal end, uncaught exception, SIGINT, SIGTERM), unless {@link
 * #setStopOnExit(boolean)} turned that off.
 *
 * <p><b>The camera and spot tracking</b> are static: they need no open head. A frame is {@link
 * #WIDTH} x {@link #HEIGHT} packed pixels {@code 0x00RRGGBB}, row after row from the top left:
 * pixel (x, y) is element {@code y * WIDTH + x}. {@link #grab()} and {@link #findSpot(boolean)}
 * take a fresh frame (a child process grabs it from the webcam) and throw
 * {@link TuvraException} when the camera gave none; a frame without a spot is not a failure:
 * {@link #findSpot(boolean)} then returns null.
 *
 * <p><b>Threads.</b> Any thread may call any method. Each call on the head is atomic with respect
 * to the head's other calls: a {@link #moveTo} on one thread never mixes with a {@link #turn} on
 * another. Frame grabs are made one at a time, in this process and across processes (they share
 * the capture memory): a grab waits for another one under way. {@link #findSpot(int[], boolean)}
 * runs in parallel on every thread that calls it.
 */
public final class VuroCamera implements AutoCloseable {
    /** Frame width in pixels. */
    public static final int WIDTH = 352;
    /** Frame height in pixels. */
    public static final int HEIGHT = 288;

    /**
     * The smallest pan angle {@link #moveTo} accepts, in degrees: the controller's lower position
     * limit, -10000 motor counts.
     */
    public static final int PAN_MIN_DEGREES = -1546;
    /** The largest pan angle {@link #moveTo} accepts: the upper limit, 10000 counts. */
    public static final int PAN_MAX_DEGREES = 1726;
    /** The smallest tilt angle {@link #moveTo} accepts, in degrees (10000 counts). */
    public static final int TILT_MIN_DEGREES = -1754;
    /** The largest tilt angle {@link #moveTo} accepts, in degrees (-10000 counts). */
    public static final int TILT_MAX_DEGREES = 1694;

    private final DeviceGuard guard;

    private VuroCamera() {
        guard = new DeviceGuard("the camera head", new Runnable() {
            @Override
            public void run() {
                setSpeed(0, 0);
            }
        });
    }

    /**
     * Opens and configures the head's two motor controllers. A program may open it again; each
     * object is closed on its own.
     *
     * @return the head, which stops when it is closed or the JVM exits
     * @throws TuvraException when the board or a controller could not be opened
     */
    public static VuroCamera open() {
        NativeLibrary.load();
        System.out.flush();
        if (initialiseMotors() != 0) {
            throw new TuvraException("cannot open the camera head's motor controllers");
        }
        return new VuroCamera();
    }

    /**
     * Stops the head (both motors at speed 0, where they are) and closes this object; nothing
     * happens when it is closed already. Waits for calls under way on other threads.
     */
    @Override
    public void close() {
        guard.close();
    }

    /**
     * Whether the shutdown hook stops the head when the JVM exits while this object is open (on by
     * default).
     *
     * @param on false to leave the head moving after the program ends
     */
    public void setStopOnExit(boolean on) {
        guard.setStopAtExit(on);
    }

    /**
     * Turns the head at these speeds until the next move; a motor stops at the end of its travel
     * and reports itself blocked.
     *
     * @param panSpeed the pan motor's speed in the controller's units (the simulated head: motor
     *     counts per second, about 6.11 a degree), positive to the left; passed on unchanged
     * @param tiltSpeed the tilt motor's speed in the controller's units (about 5.8 counts a
     *     degree), positive down
     */
    public void turn(final int panSpeed, final int tiltSpeed) {
        guard.run(new Runnable() {
            @Override
            public void run() {
                setSpeed(panSpeed, tiltSpeed);
            }
        });
    }

    /**
     * Moves the head to these angles. The controllers accept pan angles from {@link
     * #PAN_MIN_DEGREES} to {@link #PAN_MAX_DEGREES} and tilt angles from {@link #TILT_MIN_DEGREES}
     * to {@link #TILT_MAX_DEGREES}; the head's mechanical travel is narrower (the limit searches
     * {@link #panLimits()} and {@link #tiltLimits()} find it, in motor counts): a motor sent
     * beyond it stops at its end, and {@link #panBlocked()} or {@link #tiltBlocked()} then says
     * so. The angles read back may differ from those sent by a degree, as the motor counts round.
     *
     * @param panDegrees the pan angle in degrees
     * @param tiltDegrees the tilt angle in degrees
     * @throws IllegalArgumentException when an angle lies outside the range the controllers
     *     accept; nothing is sent then
     */
    public void moveTo(final int panDegrees, final int tiltDegrees) {
        if (panDegrees < PAN_MIN_DEGREES || panDegrees > PAN_MAX_DEGREES) {
            throw new IllegalArgumentException("pan angle " + panDegrees + " outside "
                    + PAN_MIN_DEGREES + " to " + PAN_MAX_DEGREES + " degrees");
        }
        if (tiltDegrees < TILT_MIN_DEGREES || tiltDegrees > TILT_MAX_DEGREES) {
            throw new IllegalArgumentException("tilt angle " + tiltDegrees + " outside "
                    + TILT_MIN_DEGREES + " to " + TILT_MAX_DEGREES + " degrees");
        }
        guard.run(new Runnable() {
            @Override
            public void run() {
                setMotorPosition(panDegrees, tiltDegrees);
            }
        });
    }

    /** @return the pan angle the controller measures, in whole degrees (rounded down) */
    public int panAngle() {
        return guard.get(new DeviceGuard.Call<Integer>() {
            @Override
            public Integer call() {
                return getPanMotorPosition();
            }
        });
    }

    /** @return the tilt angle the controller measures, in whole degrees (rounded down) */
    public int tiltAngle() {
        return guard.get(new DeviceGuard.Call<Integer>() {
            @Override
            public Integer call() {
                return getTiltMotorPosition();
            }
        });
    }

    /**
     * Runs the pan motor's limit search: the motor drives to both ends of its travel, which takes
     * a while and leaves the head at one end. The controller reports no failure of its own: a
     * search that found nothing gives 0 and 0.
     *
     * @return the two ends, in motor counts ({@code min} the smaller)
     */
    public TuvraMotorLimits panLimits() {
        return limits(guard.get(new DeviceGuard.Call<TuvraMotorLimits>() {
            @Override
            public TuvraMotorLimits call() {
                return getPanMotorLimits();
            }
        }));
    }

    /**
     * Runs the tilt motor's limit search, as {@link #panLimits()} does.
     *
     * @return the two ends, in motor counts ({@code min} the smaller)
     */
    public TuvraMotorLimits tiltLimits() {
        return limits(guard.get(new DeviceGuard.Call<TuvraMotorLimits>() {
            @Override
            public TuvraMotorLimits call() {
                return getTiltMotorLimits();
            }
        }));
    }

    /** @return whether the pan motor is blocked (it could not reach its target or keep its speed) */
    public boolean panBlocked() {
        return guard.get(new DeviceGuard.Call<Boolean>() {
            @Override
            public Boolean call() {
                return isPanMotorBlocked();
            }
        });
    }

    /** @return whether the tilt motor is blocked */
    public boolean tiltBlocked() {
        return guard.get(new DeviceGuard.Call<Boolean>() {
            @Override
            public Boolean call() {
                return isTiltMotorBlocked();
            }
        });
    }

    private static TuvraMotorLimits limits(TuvraMotorLimits found) {
        if (found == null) {
            throw new TuvraException("the limit search gave no result");
        }
        return found;
    }

    /**
     * Grabs a fresh frame from the webcam. The grab prints its diagnostic lines (see {@link
     * Diagnostics}). It has a deadline, 5 seconds or {@code TUVRA_GRAB_TIMEOUT_MS} milliseconds
     * from the environment, for waiting on other grabs and on the camera together.
     *
     * @return {@link #WIDTH} x {@link #HEIGHT} packed pixels {@code 0x00RRGGBB}, row after row
     * @throws TuvraException when the camera gave no frame within the deadline, with the reason
     *     (the stage that failed, or the deadline); at once while a {@link FrameStream} of this
     *     program has the camera
     */
    public static int[] grab() {
        NativeLibrary.load();
        System.out.flush();
        return grabFrame();
    }

    /**
     * Opens a stream of frames at the camera's rate: a capture process of its own keeps the camera
     * open until the stream is closed.
     *
     * @return the stream; close it to release the camera
     * @throws TuvraException when the camera could not be opened, with the reason
     * @throws IllegalStateException when a stream is open already
     */
    public static FrameStream stream() {
        return FrameStream.open();
    }

    /**
     * Finds the largest red (or green) spot of more than 300 pixels in a fresh frame.
     *
     * @param red true for red, false for green
     * @return the spot's centre ({@code x} the column 0 to 351, {@code y} the row 0 to 287), or
     *     null when the frame holds no such spot
     * @throws TuvraException when the camera gave no frame, with the reason
     */
    public static Point findSpot(boolean red) {
        return findSpot(grab(), red);
    }

    /**
     * Finds the largest red (or green) spot of more than 300 pixels in a frame.
     *
     * @param frame a frame from {@link #grab()}, or any {@link #WIDTH} x {@link #HEIGHT} packed
     *     pixels; it is only read
     * @param red true for red, false for green
     * @return the spot's centre, or null when the frame holds no such spot
     * @throws IllegalArgumentException when the frame is not {@link #WIDTH} x {@link #HEIGHT}
     *     pixels
     */
    public static Point findSpot(int[] frame, boolean red) {
        requireFrame(frame);
        NativeLibrary.load();
        return findSpotIn(frame, red);
    }

    /**
     * Finds every red (or green) spot of more than 300 pixels in a fresh frame.
     *
     * @param red true for red, false for green
     * @return the spots, largest first, as {@link #findSpots(int[], boolean)} gives them
     * @throws TuvraException when the camera gave no frame, with the reason
     */
    public static Spot[] findSpots(boolean red) {
        return findSpots(grab(), red);
    }

    /**
     * Finds every red (or green) spot of more than 300 pixels in a frame, with the same labelling
     * as {@link #findSpot(int[], boolean)}: the first spot's centre is the point it gives.
     *
     * @param frame {@link #WIDTH} x {@link #HEIGHT} packed pixels; it is only read
     * @param red true for red, false for green
     * @return the spots, largest first (of equal size, the one whose first pixel, row after row
     *     from the top left, comes first); empty when there is none
     * @throws IllegalArgumentException when the frame is not {@link #WIDTH} x {@link #HEIGHT}
     *     pixels
     */
    public static Spot[] findSpots(int[] frame, boolean red) {
        requireFrame(frame);
        NativeLibrary.load();
        return findSpotsIn(frame, red);
    }

    /**
     * A {@link BufferedImage#TYPE_INT_RGB} image over the frame's own array: nothing is copied,
     * and a change of either shows in the other.
     *
     * @param frame {@link #WIDTH} x {@link #HEIGHT} packed pixels
     * @return the image, {@link #WIDTH} x {@link #HEIGHT}
     * @throws IllegalArgumentException when the frame is not {@link #WIDTH} x {@link #HEIGHT}
     *     pixels
     */
    public static BufferedImage toImage(int[] frame) {
        requireFrame(frame);
        int[] masks = {0xff0000, 0xff00, 0xff};
        WritableRaster raster = Raster.createPackedRaster(
                new DataBufferInt(frame, frame.length), WIDTH, HEIGHT, WIDTH, masks, null);
        return new BufferedImage(
                new DirectColorModel(24, masks[0], masks[1], masks[2]), raster, false, null);
    }

    /**
     * Writes a PNG of what spot tracking sees in a frame: the pixels of the colour tinted magenta,
     * each spot outlined in cyan, its bounding box drawn in yellow and its centre crossed in white,
     * the largest one's cross twice as long.
     *
     * @param frame {@link #WIDTH} x {@link #HEIGHT} packed pixels
     * @param red true for red, false for green
     * @param png the file to write
     * @throws IllegalArgumentException when the frame is not {@link #WIDTH} x {@link #HEIGHT}
     * @throws java.io.IOException when the file cannot be written
     */
    public static void writeSpotPicture(int[] frame, boolean red, java.nio.file.Path png)
            throws java.io.IOException {
        requireFrame(frame);
        NativeLibrary.load();
        int[] picture = spotPicture(frame, red);
        if (!javax.imageio.ImageIO.write(toImage(picture), "png", png.toFile())) {
            throw new java.io.IOException("no PNG writer");
        }
    }

    private static void requireFrame(int[] frame) {
        if (frame.length != WIDTH * HEIGHT) {
            throw new IllegalArgumentException(
                    frame.length + " pixels, not a " + WIDTH + " x " + HEIGHT + " frame");
        }
    }

    /** A fresh frame, or TuvraException with the reason. */
    static native int[] grabFrame();

    static native java.awt.Point findSpotIn(int[] frame, boolean red);

    static native Spot[] findSpotsIn(int[] frame, boolean red);

    static native int[] spotPicture(int[] frame, boolean red);

    // The library's own natives, by their exported names.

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
}
