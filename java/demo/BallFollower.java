package tuvra.demo;

import java.awt.Point;
import tuvra.Outcome;
import tuvra.Tuvra;
import tuvra.TuvraSensorReading;
import tuvra.VuroCamera;

/**
 * A robot program that finds the red ball and drives up to it: it turns on the spot until the
 * camera sees the ball, keeps the ball in the middle of the picture with the head, turns the robot
 * toward where the head looks, and drives on until the ball lies a few centimetres ahead. How far
 * the ball is comes from how far down the head looks at it.
 *
 * <p>Usage: {@code BallFollower [--steps N]} (default 300).
 */
public final class BallFollower {
    /** What the program knows of the robot and the ball, in metres. */
    static final double CAMERA_HEIGHT = 0.25;

    static final double BODY_RADIUS = 0.15;
    static final double BALL_RADIUS = 0.08;
    /** How many pixels a degree is near the middle of a frame of the 60-degree camera. */
    static final double PIXELS_PER_DEGREE = 176 / Math.tan(Math.PI / 6) * Math.PI / 180;
    /** Where to stop: this much between the robot's front and the ball. */
    static final double STOP_GAP = 0.05;
    /** A front proximity reading above this means something lies within about 4 cm. */
    static final int TOO_CLOSE = 150;

    /** What one step saw and did. */
    public static final class Step {
        public Point spot;
        public int pan;
        public int tilt;
        public int left;
        public int right;
        /** The estimated space between the robot and the ball, metres; NaN while none is seen. */
        public double gap = Double.NaN;
    }

    private final Tuvra robot;
    private final VuroCamera head;
    private int pan = 90;
    private int tilt = -40;
    private int unseen;
    private boolean arrived;

    public BallFollower(Tuvra robot, VuroCamera head) {
        this.robot = robot;
        this.head = head;
        head.moveTo(pan, tilt);
    }

    /** Whether the robot stopped at the ball. */
    public boolean arrived() {
        return arrived;
    }

    /** One frame: look, point the head, drive. */
    public Step step() {
        Step s = new Step();
        s.spot = VuroCamera.findSpot(true);
        if (s.spot == null) {
            // Look ahead and turn on the spot until the ball comes into sight.
            if (++unseen > 2) {
                pan = 90;
                tilt = -40;
                head.moveTo(pan, tilt);
                drive(s, -80, 80);
            } else {
                drive(s, 0, 0);
            }
        } else {
            unseen = 0;
            double right = (s.spot.x - VuroCamera.WIDTH / 2.0) / PIXELS_PER_DEGREE;
            double below = (s.spot.y - VuroCamera.HEIGHT / 2.0) / PIXELS_PER_DEGREE;
            // Where the ball lies from the robot, before the head moves.
            double bearing = pan - 90 - right;
            double depression = -(tilt + 30) + below;
            s.gap = depression > 1
                    ? (CAMERA_HEIGHT - BALL_RADIUS) / Math.tan(Math.toRadians(depression))
                            - BODY_RADIUS - BALL_RADIUS
                    : Double.POSITIVE_INFINITY;
            pan = clamp((int) Math.round(pan - 0.7 * right), 0, 180);
            tilt = clamp((int) Math.round(tilt - 0.7 * below), -85, 0);
            head.moveTo(pan, tilt);
            TuvraSensorReading p = robot.readProximitySensors();
            boolean blocked = Math.max(p.leftSensors[0], p.rightSensors[0]) > TOO_CLOSE;
            if (blocked || (s.gap <= STOP_GAP && Math.abs(bearing) < 5)) {
                arrived = true;
                drive(s, 0, 0);
            } else {
                int turn = clamp((int) Math.round(bearing * 5), -200, 200);
                int forward = Math.abs(bearing) < 20
                        ? clamp((int) Math.round((s.gap - STOP_GAP) * 600 + 40), 0, 250)
                        : 0;
                drive(s, forward - turn, forward + turn);
            }
        }
        s.pan = pan;
        s.tilt = tilt;
        return s;
    }

    private void drive(Step s, int left, int right) {
        robot.setSpeed(left, right);
        s.left = left;
        s.right = right;
    }

    private static int clamp(int value, int low, int high) {
        return Math.max(low, Math.min(high, value));
    }

    public static void main(String[] args) {
        int steps = args.length == 2 && args[0].equals("--steps") ? Integer.parseInt(args[1]) : 300;
        try (Tuvra robot = Tuvra.open(); VuroCamera head = VuroCamera.open()) {
            BallFollower follower = new BallFollower(robot, head);
            int step = 0;
            while (step < steps && !follower.arrived()) {
                follower.step();
                step++;
            }
            robot.setSpeed(0, 0);
            Outcome.report("reached", follower.arrived());
            Outcome.report("steps", step);
            System.out.println(follower.arrived() ? "reached the red ball in " + step + " steps"
                                                  : "did not reach the red ball in " + step + " steps");
        }
    }
}
