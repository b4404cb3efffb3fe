package tuvra.bench;

import java.awt.Point;
import java.util.Arrays;
import tuvra.Diagnostics;
import tuvra.FrameStream;
import tuvra.VuroCamera;

/**
 * The closed loop of a ball-following program: a frame, its red spot, a head move toward it; for
 * a number of seconds, through the single grab or through a stream, with the diagnostic lines off.
 * Prints one table row to standard error.
 *
 * <p>Arguments: {@code grab|stream}, seconds, the row's label, the heap's.
 */
public final class ClosedLoop {
    private static final int CENTRE_X = VuroCamera.WIDTH / 2;
    private static final int CENTRE_Y = VuroCamera.HEIGHT / 2;

    private final VuroCamera head;
    private int pan = 90;
    private int tilt = -30;
    private int found;

    private ClosedLoop(VuroCamera head) {
        this.head = head;
    }

    public static void main(String[] args) throws Exception {
        boolean stream = args[0].equals("stream");
        long nanos = (long) (Double.parseDouble(args[1]) * 1e9);
        String label = args[2];
        String heap = args[3];
        Diagnostics.setEnabled(false);
        ClosedLoop loop = new ClosedLoop(VuroCamera.open());
        loop.head.moveTo(loop.pan, loop.tilt);
        long[] delays = new long[1 << 16];
        int frames = 0;
        long dropped = 0;
        long elapsed;
        if (stream) {
            try (FrameStream frames30 = VuroCamera.stream()) {
                int[] pixels = new int[VuroCamera.WIDTH * VuroCamera.HEIGHT];
                for (int i = 0; i < 10; ++i) {
                    frames30.next(pixels); // past the camera's start
                }
                long droppedBefore = frames30.dropped();
                long start = System.nanoTime();
                do {
                    frames30.next(pixels);
                    loop.follow(VuroCamera.findSpot(pixels, true));
                    long now = System.nanoTime();
                    delays[frames++ % delays.length] = now - frames30.captureNanos();
                    elapsed = now - start;
                } while (elapsed < nanos);
                dropped = frames30.dropped() - droppedBefore;
            }
        } else {
            long start = System.nanoTime();
            do {
                long asked = System.nanoTime();
                int[] frame = VuroCamera.grab();
                loop.follow(frame == null ? null : VuroCamera.findSpot(frame, true));
                long now = System.nanoTime();
                delays[frames++ % delays.length] = now - asked;
                elapsed = now - start;
            } while (elapsed < nanos);
        }
        long[] sorted = Arrays.copyOf(delays, Math.min(frames, delays.length));
        Arrays.sort(sorted);
        System.err.printf("| %s | %s | %.1f | %s | %.1f | %.1f | %d of %d |%n", label, heap,
                frames / (elapsed / 1e9), stream ? Long.toString(dropped) : "-",
                millis(sorted, 0.5), millis(sorted, 0.99), loop.found, frames);
    }

    private static double millis(long[] sorted, double quantile) {
        if (sorted.length == 0) {
            return Double.NaN;
        }
        return sorted[(int) Math.min(sorted.length - 1, Math.floor(quantile * sorted.length))] / 1e6;
    }

    // A small step toward the spot: pan counts grow to the left, tilt counts fall upward.
    private void follow(Point spot) {
        if (spot == null) {
            return;
        }
        ++found;
        pan = Math.max(30, Math.min(150, pan + Integer.signum(CENTRE_X - spot.x)));
        tilt = Math.max(-60, Math.min(0, tilt + Integer.signum(CENTRE_Y - spot.y)));
        head.moveTo(pan, tilt);
    }
}
