package tuvra.demo;

import java.awt.Point;
import tuvra.Tuvra;
import tuvra.TuvraSensorReading;
import tuvra.VuroCamera;

/**
 * A robot program that follows another robot by the red marker on its top: it keeps the marker in
 * the middle of its camera's picture by turning toward it, drives on while nothing is close ahead,
 * and turns on the spot to look for the marker when it is out of sight. The head looks straight
 * ahead and level, where a marker as high as the camera shows at any distance.
 *
 * <p>Usage: {@code MarkerFollower [--steps N]} (default 400): N frames, each with a reading and a
 * speed. It prints where it first found the marker, and in how many steps it saw it.
 */
public final class MarkerFollower {
    /** How many pixels a degree is near the middle of a frame of the 60-degree camera. */
    static final double PIXELS_PER_DEGREE = 176 / Math.tan(Math.PI / 6) * Math.PI / 180;
    /** A front proximity reading above this means the leader is within a few centimetres. */
    static final int CLOSE = 120;

    static final int CRUISE = 220;
    static final int SEARCH = 120;

    private final Tuvra robot;
    private int seen;
    private Point first;
    private int firstStep = -1;
    private int steps;

    public MarkerFollower(Tuvra robot, VuroCamera head) {
        this.robot = robot;
        head.moveTo(90, -30);
    }

    /** One frame: find the marker, turn toward it, drive. */
    public void step() {
        Point spot = VuroCamera.findSpot(true);
        steps++;
        if (spot == null) {
            robot.setSpeed(-SEARCH, SEARCH);
            return;
        }
        seen++;
        if (first == null) {
            first = spot;
            firstStep = steps;
        }
        double right = (spot.x - VuroCamera.WIDTH / 2.0) / PIXELS_PER_DEGREE;
        int turn = clamp((int) Math.round(right * 6), -250, 250);
        TuvraSensorReading p = robot.readProximitySensors();
        int ahead = Math.max(Math.max(p.leftSensors[0], p.rightSensors[0]),
                Math.max(p.leftSensors[1], p.rightSensors[1]));
        int forward = ahead > CLOSE || Math.abs(right) > 20 ? 0 : CRUISE;
        robot.setSpeed(forward + turn, forward - turn);
    }

    private static int clamp(int value, int low, int high) {
        return Math.max(low, Math.min(high, value));
    }

    public static void main(String[] args) {
        int steps = args.length == 2 && args[0].equals("--steps") ? Integer.parseInt(args[1]) : 400;
        try (Tuvra robot = Tuvra.open(); VuroCamera head = VuroCamera.open()) {
            MarkerFollower follower = new MarkerFollower(robot, head);
            for (int i = 0; i < steps; i++) {
                follower.step();
            }
            robot.setSpeed(0, 0);
            if (follower.first != null) {
                System.out.println("found the leader's marker at (" + follower.first.x + ", "
                        + follower.first.y + ") in step " + follower.firstStep);
            }
            System.out.println("saw the leader's marker in " + follower.seen + " of " + steps
                    + " steps");
        }
    }
}
