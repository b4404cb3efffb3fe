package tuvra;

/**
 * Frames at the camera's rate. A stream keeps the camera open in a capture process of its own,
 * which captures continuously; {@link #next()} gives the newest frame not yet given.
 *
 * <pre>{@code
 * try (FrameStream frames = VuroCamera.stream()) {
 *     int[] pixels = new int[VuroCamera.WIDTH * VuroCamera.HEIGHT];
 *     while (running) {
 *         frames.next(pixels); // no allocation per frame
 *         java.awt.Point spot = VuroCamera.findSpot(pixels, true);
 *     }
 * }
 * }</pre>
 *
 * <p>The capture process opens and configures the camera once, printing the grab's diagnostic
 * lines up to {@code VIDIOCGMBUF} (see {@link Diagnostics}), and then prints nothing per frame.
 *
 * <p>The camera is one device: one stream is open at a time in a process, and while it is open
 * {@link VuroCamera#grab()} and {@link VuroCamera#findSpot(boolean)} throw {@link
 * TuvraException} at once, without touching the camera; another program's grabs wait for the
 * stream to close (up to their deadline).
 *
 * <p>Reads from several threads take turns. Any thread may close the stream: a {@link #next()}
 * waiting in another thread then ends at once with an {@link IllegalStateException}. The capture
 * process ends with the stream, and with the program however it ends: a stream still open at exit
 * is closed by a shutdown hook, and the system ends the capture process of a program that was
 * killed, even while the camera does not answer.
 */
public final class FrameStream implements AutoCloseable {
    /** How long {@link #next()} waits for a frame unless {@link #setTimeout(int)} changes it. */
    public static final int DEFAULT_TIMEOUT_MILLIS = 1000;

    private static final int PIXELS = VuroCamera.WIDTH * VuroCamera.HEIGHT;

    // The stream a shutdown hook closes, if any.
    private static FrameStream openAtExit;
    private static boolean hookAdded;

    // The native stream's number: a number is never given twice.
    private final long number;
    private final long[] info = new long[3];
    private final Object closing = new Object();
    private int timeoutMillis = DEFAULT_TIMEOUT_MILLIS;
    private int[] spotFrame;
    // Not guarded by this object's lock, which a waiting next() holds.
    private volatile boolean closed;

    private FrameStream(long number) {
        this.number = number;
    }

    /** Opens the stream; {@link VuroCamera#stream()} is the way in. */
    static FrameStream open() {
        NativeLibrary.load();
        System.out.flush();
        synchronized (FrameStream.class) {
            addShutdownHook();
        }
        long number = openStream();
        if (number == 0) {
            throw new IllegalStateException("a frame stream is open already: close it first");
        }
        FrameStream stream = new FrameStream(number);
        synchronized (FrameStream.class) {
            openAtExit = stream;
        }
        return stream;
    }

    private static void addShutdownHook() {
        if (hookAdded) {
            return;
        }
        Thread hook =
                new Thread("tuvra frame stream") {
                    @Override
                    public void run() {
                        FrameStream open;
                        synchronized (FrameStream.class) {
                            open = openAtExit;
                        }
                        if (open != null) {
                            open.close();
                        }
                    }
                };
        try {
            Runtime.getRuntime().addShutdownHook(hook);
            hookAdded = true;
        } catch (IllegalStateException exiting) {
            // Opened while the JVM shuts down: the system ends the capture process.
        }
    }

    /**
     * Sets how long {@link #next()} waits for a frame.
     *
     * @param millis more than 0
     */
    public synchronized void setTimeout(int millis) {
        if (millis <= 0) {
            throw new IllegalArgumentException("the timeout must be more than 0 ms");
        }
        timeoutMillis = millis;
    }

    /**
     * The newest frame not yet given, waiting for it at most the timeout.
     *
     * @return the frame, in a new array
     * @throws TuvraException when no frame came in time (the capture process is then ended) or the
     *     camera failed, with the reason; the stream gives no more frames
     * @throws IllegalStateException when the stream is closed, or another thread closed it while
     *     this one waited
     */
    public Frame next() {
        int[] pixels = new int[PIXELS];
        synchronized (this) {
            long sequence = next(pixels);
            return new Frame(pixels, sequence, info[1], info[2]);
        }
    }

    /**
     * Fills {@code into} with the newest frame not yet given, waiting for it at most the timeout.
     * Allocates nothing.
     *
     * @param into {@link VuroCamera#WIDTH} x {@link VuroCamera#HEIGHT} ints
     * @return the frame's sequence number
     * @throws TuvraException as {@link #next()} does
     * @throws IllegalArgumentException when {@code into} does not hold a frame
     */
    public synchronized long next(int[] into) {
        if (into == null || into.length != PIXELS) {
            throw new IllegalArgumentException("not room for a frame of " + PIXELS + " pixels");
        }
        if (closed) {
            throw new IllegalStateException("the frame stream is closed");
        }
        // The native throws TuvraException, with the reason, when no frame came.
        if (nextFrame(number, into, info, timeoutMillis) == 1) {
            throw new IllegalStateException(
                    "the frame stream was closed while waiting for a frame");
        }
        return info[0];
    }

    /** @return when the camera delivered the frame last given, on {@link System#nanoTime()}'s clock */
    public synchronized long captureNanos() {
        return info[1];
    }

    /** @return how many frames of the stream, up to the one last given, the program never got */
    public synchronized long dropped() {
        return info[2];
    }

    /**
     * Finds the largest red (or green) spot of more than 300 pixels in the next frame.
     *
     * @param red true for red, false for green
     * @return the spot's centre (x the column, y the row), or null when there is no such spot
     * @throws TuvraException as {@link #next()} does
     */
    public synchronized java.awt.Point findSpot(boolean red) {
        return VuroCamera.findSpot(spotFrame(), red);
    }

    /**
     * Finds every red (or green) spot of more than 300 pixels in the next frame.
     *
     * @param red true for red, false for green
     * @return the spots, largest first, as {@link VuroCamera#findSpots(int[], boolean)} gives them
     * @throws TuvraException as {@link #next()} does
     */
    public synchronized Spot[] findSpots(boolean red) {
        return VuroCamera.findSpots(spotFrame(), red);
    }

    /**
     * Ends the capture process and releases the camera, at once also while another thread waits in
     * {@link #next()}. Closing again does nothing.
     */
    @Override
    public void close() {
        synchronized (closing) {
            if (closed) {
                return;
            }
            closed = true;
            closeStream(number);
        }
        synchronized (FrameStream.class) {
            if (openAtExit == this) {
                openAtExit = null;
            }
        }
    }

    /** The next frame, in the array kept for the spot calls. */
    private int[] spotFrame() {
        if (spotFrame == null) {
            spotFrame = new int[PIXELS];
        }
        next(spotFrame);
        return spotFrame;
    }

    private static native long openStream();

    private static native int nextFrame(long number, int[] into, long[] info, int timeoutMillis);

    private static native void closeStream(long number);
}
