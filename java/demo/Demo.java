package tuvra.demo;

import java.awt.Point;
import java.nio.file.Path;
import java.nio.file.Paths;
import tuvra.Clock;
import tuvra.Tuvra;
import tuvra.TuvraMotorLimits;
import tuvra.TuvraSensorReading;
import tuvra.VuroCamera;

/**
 * A robot program: it looks at the robot and the camera head, then finds the red ball, turns the
 * head and the robot toward it and drives up to it ({@link BallFollower}), a line a step.
 *
 * <p>Options: {@code --steps N} bounds the loop (default 600); {@code --pictures DIR} writes what
 * the spot tracker sees every {@code --every N} frames (default 5).
 */
public final class Demo {
    private static final int CENTRE_X = VuroCamera.WIDTH / 2;
    private static final int CENTRE_Y = VuroCamera.HEIGHT / 2;

    private Demo() {}

    public static void main(String[] args) throws Exception {
        int steps = 600;
        int every = 5;
        Path pictures = null;
        for (int i = 0; i + 1 < args.length; i += 2) {
            switch (args[i]) {
                case "--steps":
                    steps = Integer.parseInt(args[i + 1]);
                    break;
                case "--every":
                    every = Integer.parseInt(args[i + 1]);
                    break;
                case "--pictures":
                    pictures = Paths.get(args[i + 1]);
                    break;
                default:
                    throw new IllegalArgumentException("unknown option " + args[i]);
            }
        }

        try (Tuvra robot = Tuvra.open(); VuroCamera head = VuroCamera.open()) {
            describeRobot(robot);
            describeHead(head);
            run(robot, head, steps, every, pictures);
        }
    }

    private static void run(Tuvra robot, VuroCamera head, int steps, int every, Path pictures)
            throws java.io.IOException {
        int[] frame = VuroCamera.grab();
        int centre = frame[CENTRE_Y * VuroCamera.WIDTH + CENTRE_X];
        System.out.printf("frame: %d pixels (%d x %d), centre pixel red %d green %d blue %d%n",
                frame.length, VuroCamera.WIDTH, VuroCamera.HEIGHT, (centre >> 16) & 0xff,
                (centre >> 8) & 0xff, centre & 0xff);
        System.out.println("red spot: " + show(VuroCamera.findSpot(frame, true))
                + ", green spot: " + show(VuroCamera.findSpot(frame, false)));

        follow(robot, head, steps, every, pictures);
    }

    private static void describeRobot(Tuvra robot) throws InterruptedException {
        System.out.println("robot: " + robot.getSoftwareVersion());
        System.out.printf("battery: charge %d, voltage %d, time left %d; temperature %d%n",
                robot.getBatteryCharge(), robot.getBatteryVoltage(), robot.getBatteryTimeLeft(),
                robot.getTemperature());
        TuvraSensorReading proximity = robot.readProximitySensors();
        System.out.println("proximity: " + proximity);
        for (int i = 0; i < 3; i++) {
            robot.setLED(0, true);
            Clock.sleep(200);
            robot.setLED(0, false);
            Clock.sleep(200);
        }
        System.out.println("blinked LED 0 three times");
    }

    private static void describeHead(VuroCamera head) {
        TuvraMotorLimits pan = head.panLimits();
        TuvraMotorLimits tilt = head.tiltLimits();
        System.out.println("head limits in counts: pan " + pan + ", tilt " + tilt);
        int[][] angles = {{60, -40}, {120, -20}, {90, -30}};
        for (int[] a : angles) {
            head.moveTo(a[0], a[1]);
            System.out.printf("head sent to pan %d tilt %d, reads pan %d tilt %d%n", a[0], a[1],
                    head.panAngle(), head.tiltAngle());
        }
    }

    /** Finds the red ball and drives up to it, a line a step. */
    private static void follow(Tuvra robot, VuroCamera head, int steps, int every, Path pictures)
            throws java.io.IOException {
        BallFollower follower = new BallFollower(robot, head);
        int step = 0;
        while (step < steps && !follower.arrived()) {
            step++;
            BallFollower.Step s = follower.step();
            if (pictures != null && step % every == 1) {
                VuroCamera.writeSpotPicture(VuroCamera.grab(), true,
                        pictures.resolve("spot-" + step + ".png"));
            }
            System.out.printf("step %2d: spot %-10s head pan %3d tilt %3d  wheels %4d %4d  ball %s"
                            + "  battery %d%n",
                    step, show(s.spot), s.pan, s.tilt, s.left, s.right, distance(s.gap),
                    robot.getBatteryCharge());
        }
        robot.setSpeed(0, 0);
        if (follower.arrived()) {
            System.out.printf("reached the red ball in %d steps%n", step);
        } else {
            System.out.printf("did not reach the red ball in %d steps%n", step);
        }
    }

    private static String distance(double gap) {
        if (Double.isNaN(gap)) {
            return "unseen ";
        }
        return Double.isInfinite(gap) ? "far    " : String.format("%.2f m", gap);
    }

    private static String show(Point p) {
        return p == null ? "none" : "(" + p.x + ", " + p.y + ")";
    }
}
