package tuvra.demo;

import java.awt.Point;
import java.nio.file.Path;
import java.nio.file.Paths;
import tuvra.Tuvra;
import tuvra.TuvraMotorLimits;
import tuvra.TuvraSensorReading;
import tuvra.VuroCamera;

/**
 * A robot program: it looks at the robot and the camera head, then follows the red spot with the
 * head and turns the robot toward it until the spot sits in the middle of the picture.
 *
 * <p>Options: {@code --steps N} bounds the loop (default 30); {@code --pictures DIR} writes what
 * the spot tracker sees every {@code --every N} frames (default 5).
 */
public final class Demo {
    private static final int CENTRE_X = VuroCamera.WIDTH / 2;
    private static final int CENTRE_Y = VuroCamera.HEIGHT / 2;
    private static final int CENTRED_PIXELS = 4;
    // Pixels that one degree moves the picture by.
    private static final double PAN_PIXELS_PER_DEGREE = 6.11;
    private static final double TILT_PIXELS_PER_DEGREE = 5.8;

    private Demo() {}

    public static void main(String[] args) throws Exception {
        int steps = 30;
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

    private static void describeRobot(Tuvra robot) {
        System.out.println("robot: " + robot.getSoftwareVersion());
        System.out.printf("battery: charge %d, voltage %d, time left %d; temperature %d%n",
                robot.getBatteryCharge(), robot.getBatteryVoltage(), robot.getBatteryTimeLeft(),
                robot.getTemperature());
        TuvraSensorReading proximity = robot.readProximitySensors();
        System.out.println("proximity: " + proximity);
        for (int i = 0; i < 3; i++) {
            robot.setLED(0, true);
            robot.setLED(0, false);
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

    /** Turns head and robot toward the red spot, one frame a step. */
    private static void follow(Tuvra robot, VuroCamera head, int steps, int every, Path pictures)
            throws java.io.IOException {
        int pan = head.panAngle();
        int tilt = head.tiltAngle();
        int centredSteps = 0;
        Point last = null;
        int step = 0;
        while (step < steps && centredSteps < 2) {
            step++;
            int[] frame = VuroCamera.grab();
            Point spot = VuroCamera.findSpot(frame, true);
            if (pictures != null && step % every == 1) {
                VuroCamera.writeSpotPicture(frame, true, pictures.resolve("spot-" + step + ".png"));
            }
            int wheel = 0;
            if (spot != null) {
                int dx = spot.x - CENTRE_X;
                int dy = spot.y - CENTRE_Y;
                boolean centred = Math.abs(dx) <= CENTRED_PIXELS && Math.abs(dy) <= CENTRED_PIXELS;
                centredSteps = centred ? centredSteps + 1 : 0;
                // A spot to the right needs a smaller pan angle, one below a smaller tilt.
                pan -= (int) Math.round(dx / PAN_PIXELS_PER_DEGREE * 0.8);
                tilt -= (int) Math.round(dy / TILT_PIXELS_PER_DEGREE * 0.8);
                head.moveTo(pan, tilt);
                wheel = centred ? 0 : Math.max(-40, Math.min(40, dx / 2));
                last = spot;
            } else {
                centredSteps = 0;
            }
            robot.setSpeed(wheel, -wheel);
            System.out.printf("step %2d: spot %-9s head pan %3d tilt %3d  wheels %3d %3d  battery %d%n",
                    step, show(spot), head.panAngle(), head.tiltAngle(),
                    robot.getLeftMotorSpeed(), robot.getRightMotorSpeed(), robot.getBatteryCharge());
        }
        robot.setSpeed(0, 0);
        if (last != null && centredSteps >= 2) {
            System.out.printf("centred the red spot in %d steps: at %s, %d pixels from the centre%n",
                    step, show(last), (int) Math.round(Math.hypot(last.x - CENTRE_X, last.y - CENTRE_Y)));
        } else {
            System.out.printf("did not centre the red spot in %d steps (last seen at %s)%n", step,
                    show(last));
        }
    }

    private static String show(Point p) {
        return p == null ? "none" : "(" + p.x + ", " + p.y + ")";
    }
}
