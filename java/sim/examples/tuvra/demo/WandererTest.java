package tuvra.demo;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import tuvra.Clock;
import tuvra.Tuvra;
import tuvra.TuvraException;
import tuvra.VuroCamera;
import tuvra.sim.Pose;
import tuvra.sim.Simulation;

/**
 * An example of tests of a robot program on a PC: the demo's wanderer in the arena that tuvra-run
 * selects, each test from the arena's start in deterministic time.
 */
class WandererTest {
    private Simulation sim;
    private Tuvra robot;

    @BeforeEach
    void start() {
        sim = Simulation.start(System.getenv("TUVRA_WORLD"), 1, null);
        robot = Tuvra.open();
    }

    @AfterEach
    void stop() {
        robot.close();
    }

    /** Runs the wanderer; returns how far it turned from its first heading at most. */
    private double wander(int steps) {
        Wanderer wanderer = new Wanderer(robot);
        double start = sim.robotPose().heading;
        double turned = 0;
        for (int i = 0; i < steps; i++) {
            wanderer.step();
            assertFalse(sim.touchingSomethingFixed(), "touched something at step " + i);
            turned = Math.max(turned, Math.abs(Math.IEEEremainder(sim.robotPose().heading - start,
                    2 * Math.PI)));
        }
        return turned;
    }

    @Test
    void turnsAwayFromAWallAheadWithoutTouchingIt() {
        sim.setNoise(false);
        sim.placeRobot(new Pose(1.1, 0, 0));  // 25 cm from the right-hand wall, facing it
        assertTrue(wander(300) > Math.PI / 4, "never turned away from the wall");
    }

    @Test
    void keepsOffABoxPutInItsWay() {
        Pose before = sim.robotPose();
        sim.addBox(before.x + 0.4, before.y, 0.1, 0.4, 0.2, 0, 0x808080, false);
        wander(400);
        assertTrue(sim.time() >= 8.0);
    }

    @Test
    void aStalledWheelCountsNothingAndReportsAnError() throws InterruptedException {
        sim.stallWheel(true, true);
        robot.setSpeed(200, 200);
        double before = sim.time();
        Clock.sleep(1500);  // simulated time, in the deterministic world
        assertEquals(1.5, sim.time() - before, 0.011);
        assertEquals(0, robot.getLeftMotorPosition());
        assertTrue(robot.getRightMotorPosition() > 0);
        assertTrue(robot.leftMotorError());
    }

    @Test
    void aRobotThatDoesNotAnswerFailsTheStep() {
        sim.noReply();
        assertThrows(TuvraException.class, () -> new Wanderer(robot).step());
    }

    @Test
    void aGarbledReplyFailsTheStep() {
        sim.garbledReply("n,40,41\r\n");
        assertThrows(TuvraException.class, () -> new Wanderer(robot).step());
    }

    @Test
    void anUnpluggedCameraGivesNoFrame() {
        sim.unplugCamera(true);
        try {
            assertThrows(TuvraException.class, VuroCamera::grab);
        } finally {
            sim.unplugCamera(false);
        }
        assertEquals(VuroCamera.WIDTH * VuroCamera.HEIGHT, VuroCamera.grab().length);
    }
}
